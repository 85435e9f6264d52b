// Raw request bytes through the HTTP parser, the router, validation and the
// handlers, as the listener runs them.
#include "fuzz/fuzz_app.h"
#include "server/http/listener.h"
#include "server/http/router.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <set>

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace bw;

// Routes that connect to an address taken from the request or the stored
// settings: never from a fuzz run, whose traffic stays on this machine.
const std::set<std::string> REACHES_OUT = {"/od_bridge/test", "/od_bridge/status", "/od_bridge/today",
                                           "/integrations/opendental/appointments"};

http::route_table local_routes(const http::route_table& all) {
    http::route_table table;
    for (const auto& r : all.routes())
        if (!REACHES_OUT.count(r.path)) table.add(r);
    return table;
}

std::shared_ptr<const http::server_names> loopback_names() {
    auto names = std::make_shared<http::server_names>(std::vector<std::string>{}, std::vector<std::string>{}, nullptr);
    names->set_ports({8000, 8001});
    return names;
}

struct target {
    fuzz::fuzz_app app;
    http::route_table table = local_routes(app.app().routes());
    http::router routes{table, app.context().handlers(), http::cors_policy::paging_server(loopback_names())};
};

// Parses one request the way the listener does; false when it does not parse.
bool parse(const std::uint8_t* data, std::size_t size, bhttp::request_parser<bhttp::string_body>& parser) {
    const http::listener_limits limits;
    parser.body_limit(limits.body_limit);
    parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    parser.eager(true);
    beast::error_code ec;
    std::size_t used = 0;
    while (used < size && !parser.is_done()) {
        const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (ec == bhttp::error::need_more) break;
        if (ec) return false;
        if (n == 0) break;
        used += n;
    }
    if (!parser.is_done()) {
        parser.put_eof(ec);
        if (ec) return false;
    }
    return parser.is_done();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static target t;
    fuzz::slow_unit_guard timed;
    bhttp::request_parser<bhttp::string_body> parser;
    if (!parse(data, size, parser)) return 0;
    const http::request req = http::request_from(parser.get(), "127.0.0.1");
    // Sign-in and user records compute memory-hard PIN digests on purpose.
    if (req.path.rfind("/users", 0) == 0) timed.exempt();
    const http::dispatch_plan plan = t.routes.plan(req);
    http::response res = plan.matched ? t.routes.execute(plan, req) : plan.immediate;
    t.routes.finish(req, res);
    t.app.loop().drain();
    if (res.status < 100 || res.status > 599) __builtin_trap();
    return 0;
}
