/*
 * Opens the listening port, accepts connections, refuses those beyond the caps and starts a
 * detached `http_session` for each one admitted. The accept loop and the sessions work on one
 * `session_shared`, whose connection counts decide the next admission. `listen` has to precede
 * `start`; `stop` then sets the flag and closes the sockets, upon which the coroutines end by
 * themselves.
 */
#include "server/http/listener.h"

#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/http/http_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>

namespace bw::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);

// Looked up on first use, not during static initialization.
const auto& log() {
    static const auto logger = logging::get("http");
    return logger;
}

// The answer to a connection beyond a cap, written without waiting: the
// socket is new, so its send buffer takes it whole, and it is closed at once.
void refuse_connection(tcp::socket& socket, std::string_view detail) {
    // `detail` goes into the JSON unescaped, so it must contain no quotes, backslashes or control
    // characters.
    const std::string body = "{\"detail\":\"" + std::string(detail) + "\"}";
    const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nServer: Bellwick\r\nContent-Type: "
                               "application/json\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    boost::system::error_code ec;
    // Keeps the write from blocking the accept loop. Later calls overwrite `ec` on purpose:
    // whatever fails, the socket gets closed.
    socket.non_blocking(true, ec);
    socket.write_some(net::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

}  // namespace

bool exempt_from_address_cap(const std::string& ip, bool loopback_exempt) {
    return loopback_exempt && (ip == "127.0.0.1" || ip == "::1" || ip == "::ffff:127.0.0.1");
}

// Header names are lower-cased, which lets lookups such as header("host") use one spelling;
// repeated headers stay separate entries. The target is split at its first '?' and not decoded:
// "/a?b=1?c" gives path "/a" and query "b=1?c".
request request_from(const upgrade_request& in, const std::string& remote_ip) {
    request r;
    r.method = std::string(in.method_string());
    const std::string target(in.target());
    const auto q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.query = target.substr(q + 1);
    for (const auto& field : in) {
        r.headers.emplace_back(text::to_lower(field.name_string()), std::string(field.value()));
    }
    r.body = in.body();
    r.remote_ip = remote_ip;
    return r;
}

response integration_busy() {
    return response::detail(503, "Open Dental requests are busy; try again in a moment.");
}

response sign_in_busy() { return response::detail(429, "Too many sign-ins at once; try again in a moment."); }

// Shared ownership lets a running accept_loop keep the acceptor and the state alive independently
// of `http_server`.
struct http_server::impl : std::enable_shared_from_this<http_server::impl> {
    impl(net::io_context& l, std::shared_ptr<session_shared> s) : loop(l), shared(std::move(s)), acceptor(l) {}

    awaitable<void> accept_loop();
    bool admit(tcp::socket& socket, const std::string& ip);

    net::io_context& loop;
    std::shared_ptr<session_shared> shared;
    tcp::acceptor acceptor;
};

// True when a new connection of `ip` fits the caps; otherwise answers it 503,
// closes it and logs the refusal once per spell and address.
bool http_server::impl::admit(tcp::socket& socket, const std::string& ip) {
    const listener_limits& limits = shared->limits;
    // Stays empty as long as no cap is hit, which is what admits the connection.
    std::string refusal;
    std::string spell_key = ip;
    // The total cap comes first and spares nobody, loopback included. With 1024 open, the next one
    // is refused.
    if (shared->open.size() >= limits.max_connections) {
        spell_key = "*";  // the whole server is full: one line, whoever knocks
        refusal = "Too many connections: this server takes at most " + std::to_string(limits.max_connections) +
                  " HTTP connections at once.";
    } else if (!exempt_from_address_cap(ip, limits.loopback_exempt)) {
        // find() instead of operator[], so that asking does not leave a zero entry behind.
        const auto it = shared->open_per_address.find(ip);
        if (it != shared->open_per_address.end() && it->second >= limits.max_per_address)
            refusal = "Too many connections from " + ip + ": at most " + std::to_string(limits.max_per_address) +
                      " at once.";
    }
    if (refusal.empty()) return true;
    // Only the log line is limited; every refused connection still gets its 503.
    if (shared->refused_addresses.first_of_spell(spell_key)) log()->warn("HTTP connection refused: {}", refusal);
    refuse_connection(socket, refusal);
    return false;
}

awaitable<void> http_server::impl::accept_loop() {
    auto self = shared_from_this();
    while (!shared->stopped) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(use_awaitable, ec));
        if (ec) {
            // stop() closes the acceptor, which aborts the pending accept and leads here.
            if (shared->stopped || ec == net::error::operation_aborted) co_return;
            // E.g. too many open files: keep accepting, but give connections a moment to close
            // instead of spinning on the failure.
            net::steady_timer pause(loop, ACCEPT_RETRY_PAUSE);
            co_await pause.async_wait(net::redirect_error(use_awaitable, ec));
            continue;
        }
        boost::system::error_code ip_ec;
        const auto endpoint = socket.remote_endpoint(ip_ec);
        // The lookup fails if the client has already left. Such connections share the key
        // "unknown" and thus one per-address count.
        std::string ip = ip_ec ? "unknown" : endpoint.address().to_string();
        if (!admit(socket, ip)) continue;
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        // Counted before the session is spawned, so the next accept already sees it, and before
        // `stream` and `ip` are moved from.
        shared->opened(stream, ip);
        auto session = std::make_shared<http_session>(shared, std::move(stream), std::move(ip));
        net::co_spawn(loop, http_session::serve(std::move(session)), net::detached);
    }
}

http_server::http_server(net::io_context& loop, net::thread_pool& pool, const router& routes,
                         upgrade_handler upgrades, listener_limits limits, integration_lane lane,
                         integration_lane sign_ins, write_pacing pacing)
    : impl_(std::make_shared<impl>(loop, std::make_shared<session_shared>(pool, routes, std::move(upgrades), limits,
                                                                          lane, sign_ins, std::move(pacing)))) {}

// Does not end accepting: a running accept_loop holds `impl` through its `self`, so stop() has to
// do that.
http_server::~http_server() = default;

void http_server::listen(const std::string& address, std::uint16_t port) {
    const tcp::endpoint endpoint(net::ip::make_address(address), port);
    auto& acceptor = impl_->acceptor;
    boost::system::error_code ec;
    // Each step below runs only if the previous ones succeeded, so `ec` keeps the first failure
    // for the exception.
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
    // Elsewhere the option allows a restart to bind while old connections of the port linger in
    // TIME_WAIT.
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        // A separate code, so that closing does not overwrite the cause about to be thrown.
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(ec.value(), std::system_category(),
                                "cannot listen on " + address + ":" + std::to_string(port));
    }
}

void http_server::set_names(std::shared_ptr<const server_names> names) { impl_->shared->names = std::move(names); }

// Gives 0 while the acceptor is not open, and again after stop().
std::uint16_t http_server::port() const {
    boost::system::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void http_server::start() { net::co_spawn(impl_->loop, impl_->accept_loop(), net::detached); }

void http_server::writes_may_go() {
    // Posted because `pacing_waits` belongs to the loop thread; the captured pointer keeps the
    // state alive until then. cancel() only queues the wake-ups, so no waiter erases itself from
    // the set during this iteration.
    net::post(impl_->loop, [shared = impl_->shared] {
        for (auto* timer : shared->pacing_waits) timer->cancel();
    });
}

void http_server::stop() {
    auto& shared = *impl_->shared;
    // Set before anything is closed, so that coroutines woken by the closing find it true. Paced
    // writes notice it at their next recheck.
    shared.stopped = true;
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    for (const auto& stream : shared.open) stream->socket().close(ignored);
    // Sessions still winding down call `closed` later and find nothing to remove.
    shared.open.clear();
    shared.open_per_address.clear();
}

}  // namespace bw::http
