#include "server/http/listener.h"

#include "server/config/logging.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <array>
#include <atomic>
#include <unordered_set>

namespace bw::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

bhttp::response<bhttp::string_body> to_beast(const response& res, unsigned version, bool keep_alive, bool head) {
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    out.set(bhttp::field::server, "Bellwick");
    if (!res.content_type.empty()) out.set(bhttp::field::content_type, res.content_type);
    for (const auto& [name, value] : res.headers) out.insert(name, value);
    out.keep_alive(keep_alive);
    if (res.status != 204 && res.status != 304) {
        out.body() = res.body;
        out.prepare_payload();
        if (head) out.body().clear();
    }
    return out;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

awaitable<response> execute_on_worker(const router* routes, const dispatch_plan* plan, const request* req) {
    co_return routes->execute(*plan, *req);
}

}  // namespace

request request_from(const upgrade_request& in, const std::string& remote_ip) {
    request r;
    r.method = std::string(in.method_string());
    const std::string target(in.target());
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& field : in) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    r.body = in.body();
    r.remote_ip = remote_ip;
    return r;
}

response integration_busy() {
    return response::detail(503, "Open Dental requests are busy; try again in a moment.");
}

struct http_server::impl : std::enable_shared_from_this<http_server::impl> {
    impl(net::io_context& l, net::thread_pool& p, const router& r, upgrade_handler u, listener_limits lim,
         integration_lane lane)
        : loop(l), pool(p), routes(r), upgrades(std::move(u)), limits(lim), integrations(lane), acceptor(l) {}

    awaitable<void> accept_loop();
    awaitable<void> serve(std::shared_ptr<beast::tcp_stream> stream, std::string remote_ip);
    awaitable<bool> answer(beast::tcp_stream& stream, const response& res, unsigned version, bool keep_alive,
                           bool head);
    awaitable<void> linger(beast::tcp_stream& stream);
    awaitable<response> run_integration(const dispatch_plan& plan, const request& req);

    net::io_context& loop;
    net::thread_pool& pool;
    const router& routes;
    upgrade_handler upgrades;
    listener_limits limits;
    integration_lane integrations;
    std::atomic<std::size_t> integrations_in_flight{0};
    tcp::acceptor acceptor;
    bool stopped = false;
    std::unordered_set<std::shared_ptr<beast::tcp_stream>> open;  // loop thread only
};

awaitable<void> http_server::impl::accept_loop() {
    auto self = shared_from_this();
    while (!stopped) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(use_awaitable, ec));
        if (ec) {
            if (stopped || ec == net::error::operation_aborted) co_return;
            // E.g. too many open files: keep accepting, but give connections a moment to close
            // instead of spinning on the failure.
            net::steady_timer pause(loop, ACCEPT_RETRY_PAUSE);
            co_await pause.async_wait(net::redirect_error(use_awaitable, ec));
            continue;
        }
        boost::system::error_code ip_ec;
        const auto endpoint = socket.remote_endpoint(ip_ec);
        std::string ip = ip_ec ? "unknown" : endpoint.address().to_string();
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        open.insert(stream);
        net::co_spawn(loop, serve(stream, std::move(ip)), net::detached);
    }
}

awaitable<bool> http_server::impl::answer(beast::tcp_stream& stream, const response& res, unsigned version,
                                          bool keep_alive, bool head) {
    auto out = to_beast(res, version, keep_alive, head);
    stream.expires_after(limits.write_timeout);
    boost::system::error_code ec;
    co_await bhttp::async_write(stream, out, net::redirect_error(use_awaitable, ec));
    co_return !ec && keep_alive;
}

// After refusing a request mid-upload: stop sending, then read and drop what
// the client still sends for a moment, so that closing does not reset the
// connection before the client has read the answer.
awaitable<void> http_server::impl::linger(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    stream.expires_after(std::chrono::seconds(2));
    while (!ec && drained < 8 * limits.body_limit) {
        const std::size_t n =
            co_await stream.async_read_some(net::buffer(sink), net::redirect_error(use_awaitable, ec));
        drained += n;
    }
}

// An integration route on its own workers, refused at once when the lane is full.
awaitable<response> http_server::impl::run_integration(const dispatch_plan& plan, const request& req) {
    if (!integrations.pool) {
        response shared = co_await net::co_spawn(pool, execute_on_worker(&routes, &plan, &req), use_awaitable);
        co_return shared;
    }
    if (integrations_in_flight.fetch_add(1) >= integrations.limit) {
        --integrations_in_flight;
        co_return integration_busy();
    }
    response res = co_await net::co_spawn(*integrations.pool, execute_on_worker(&routes, &plan, &req), use_awaitable);
    --integrations_in_flight;
    co_return res;
}

awaitable<void> http_server::impl::serve(std::shared_ptr<beast::tcp_stream> stream, std::string remote_ip) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    bool handed_over = false;
    for (;;) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(limits.body_limit);
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        stream->expires_after(buffer.size() ? limits.read_timeout : limits.idle_timeout);
        boost::system::error_code ec;
        co_await bhttp::async_read_header(*stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        if (!ec && !parser.is_done()) {
            stream->expires_after(limits.read_timeout);
            co_await bhttp::async_read(*stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        }
        if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
            // GCC 12 mishandles temporaries inside co_await expressions: build the answer first.
            response refusal = response::detail(413, "Request body too large");
            if (ec == bhttp::error::header_limit) refusal = response::detail(431, "Request header fields too large");
            co_await answer(*stream, refusal, 11, false, false);
            co_await linger(*stream);
            break;
        }
        if (ec) {
            // A request that does not parse gets 400; a peer that left or timed out gets nothing.
            const bool parse_error = ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                                     ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
            if (parse_error) {
                const response bad = response::detail(400, "Bad Request");
                co_await answer(*stream, bad, 11, false, false);
            }
            break;
        }
        auto& req = parser.get();
        if (beast::websocket::is_upgrade(req) && upgrades.accepts && upgrades.accepts(path_of(req.target()))) {
            if (upgrades.admit) {
                const request asked = request_from(req, remote_ip);
                const std::optional<response> refusal = upgrades.admit(asked);
                if (refusal) {
                    co_await answer(*stream, *refusal, req.version(), false, false);
                    break;
                }
            }
            stream->expires_never();
            open.erase(stream);
            handed_over = true;
            upgrades.take(stream->release_socket(), parser.release(), remote_ip);
            break;
        }
        const request r = request_from(req, remote_ip);
        const dispatch_plan plan = routes.plan(r);
        response res;
        if (!plan.matched) {
            res = plan.immediate;
        } else if (plan.where == runs_on::loop) {
            res = routes.execute(plan, r);
        } else if (plan.where == runs_on::integration) {
            stream->expires_never();
            res = co_await run_integration(plan, r);
        } else {
            stream->expires_never();
            res = co_await net::co_spawn(pool, execute_on_worker(&routes, &plan, &r), use_awaitable);
        }
        routes.finish(r, res);
        if (stopped) break;
        const bool again = co_await answer(*stream, res, req.version(), req.keep_alive(), r.method == "HEAD");
        if (!again) break;
    }
    if (!handed_over) {
        boost::system::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream->close();
        open.erase(stream);
    }
}

http_server::http_server(net::io_context& loop, net::thread_pool& pool, const router& routes,
                         upgrade_handler upgrades, listener_limits limits, integration_lane lane)
    : impl_(std::make_shared<impl>(loop, pool, routes, std::move(upgrades), limits, lane)) {}

http_server::~http_server() = default;

void http_server::listen(const std::string& address, std::uint16_t port) {
    const tcp::endpoint endpoint(net::ip::make_address(address), port);
    auto& acceptor = impl_->acceptor;
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
    // On Windows SO_REUSEADDR would let a second server take over a busy port.
    if (!ec) {
        const int exclusive = 1;
        if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
            ec.assign(WSAGetLastError(), net::error::get_system_category());
    }
#else
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(ec.value(), std::system_category(),
                                "cannot listen on " + address + ":" + std::to_string(port));
    }
}

std::uint16_t http_server::port() const {
    boost::system::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void http_server::start() { net::co_spawn(impl_->loop, impl_->accept_loop(), net::detached); }

void http_server::stop() {
    impl_->stopped = true;
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    for (const auto& stream : impl_->open) stream->socket().close(ignored);
    impl_->open.clear();
}

}  // namespace bw::http
