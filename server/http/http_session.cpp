/*
 * Carries one connection from its first request to its close, as a coroutine on the loop. `serve`
 * reads a request, checks its framing and Host, then either gives the socket to the upgrade
 * handler or asks the router for a plan. Routes planned for the loop run in place, the others on a
 * pool, after which the coroutine resumes on the loop, writes the answer and reads on. Apart from
 * the atomic lane counters, the shared state is touched on the loop alone and therefore has no
 * lock.
 */
#include "server/http/http_session.h"

#include "server/common/text.h"
#include "server/config/logging.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <array>
#include <chrono>

namespace bw::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;

namespace {

// Extra headers are inserted, not set, so a name that occurs twice keeps both values. 204 and 304
// get neither body nor length. For HEAD the length is worked out before the body is dropped: a
// 120-byte page answers Content-Length: 120 and sends no body.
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

// Without a '?' find() gives npos and the whole target is returned; "/a?b=1" gives "/a". The view
// points into the caller's request.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// Unknown methods count as writes too, so they are paced like a POST.
bool changes_state(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// RFC 9112 6.3: a request whose Transfer-Encoding is not exactly chunked has a
// body whose end the server cannot know; reading on would take that body as
// the next request.
bool unframed_transfer_encoding(const upgrade_request& req) {
    // The whole value is compared, so "Chunked" passes while "gzip, chunked" is refused. find()
    // sees just the first such field; the count catches a second one behind it.
    const auto field = req.find(bhttp::field::transfer_encoding);
    if (field == req.end()) return false;
    return text::to_lower(text::trim_blanks(field->value())) != "chunked" ||
           req.count(bhttp::field::transfer_encoding) > 1;
}

// Takes pointers, not copies: the awaiting session keeps plan and request in its own suspended
// frame until this has finished.
awaitable<response> execute_on_worker(const router* routes, const dispatch_plan* plan, const request* req) {
    co_return routes->execute(*plan, *req);
}

}  // namespace

awaitable<bool> http_session::answer(const response& res, unsigned version, bool keep_alive, bool head) {
    // The message must live in this frame, because async_write only refers to it until the write
    // completes.
    auto out = to_beast(res, version, keep_alive, head);
    stream_->expires_after(shared_->limits.write_timeout);
    boost::system::error_code ec;
    co_await bhttp::async_write(*stream_, out, net::redirect_error(use_awaitable, ec));
    // False tells `serve` to leave its loop, either because the write failed or because the
    // connection was to close anyway.
    co_return !ec && keep_alive;
}

// After refusing a request mid-upload: stop sending, then read and drop what
// the client still sends for a moment, so that closing does not reset the
// connection before the client has read the answer.
awaitable<void> http_session::linger() {
    boost::system::error_code ec;
    // If the shutdown fails, the peer is already gone and the loop below is skipped.
    stream_->socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    // Set once for the whole drain, so a client that trickles bytes cannot stretch it beyond two
    // seconds.
    stream_->expires_after(std::chrono::seconds(2));
    // Bounds the volume as well: with the default 1 MiB body limit, reading stops after about 8
    // MiB. End of stream or the deadline sets `ec` and ends it sooner.
    while (!ec && drained < 8 * shared_->limits.body_limit) {
        const std::size_t n =
            co_await stream_->async_read_some(net::buffer(sink), net::redirect_error(use_awaitable, ec));
        drained += n;
    }
}

// A write waits on the loop, not on a worker, so that reads and other
// routes keep their workers while screens catch up.
awaitable<void> http_session::wait_while_backlogged() {
    const write_pacing& pacing = shared_->pacing;
    // An unset function means that writes are not paced at all.
    if (!pacing.backlogged || !pacing.backlogged()) co_return;
    net::steady_timer timer(co_await net::this_coro::executor);
    // Listed while it waits, so that writes_may_go() cuts the wait short.
    struct listed {
        // Takes the timer off the list on every way out, also when the coroutine is destroyed
        // while suspended. It is declared after the timer and so destroyed before it, which keeps
        // dangling pointers out of `pacing_waits`.
        std::unordered_set<net::steady_timer*>& waits;
        net::steady_timer* timer;
        ~listed() { waits.erase(timer); }
    } entry{shared_->pacing_waits, &timer};
    shared_->pacing_waits.insert(&timer);
    // Fixed before the loop, so early wake-ups do not prolong the total wait.
    const auto give_up = std::chrono::steady_clock::now() + pacing.most;
    while (!shared_->stopped && pacing.backlogged() && std::chrono::steady_clock::now() < give_up) {
        // The last wait is cut to what is left: with 2 ms to go and a recheck of 5 ms, it sleeps 2
        // ms.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(pacing.recheck,
                                                                         give_up - std::chrono::steady_clock::now()));
        // A cancel from writes_may_go() arrives here as an error and is ignored; the loop
        // condition decides whether to wait again.
        boost::system::error_code ec;
        co_await timer.async_wait(net::redirect_error(use_awaitable, ec));
    }
}

void session_shared::opened(const std::shared_ptr<beast::tcp_stream>& stream, const std::string& ip) {
    open.insert(stream);
    ++open_per_address[ip];
}

void session_shared::closed(const std::shared_ptr<beast::tcp_stream>& stream, const std::string& ip) {
    // After stop() has emptied `open` the stream is no longer found. Returning then keeps the
    // per-address count from being lowered for a connection it no longer includes.
    if (open.erase(stream) == 0) return;
    const auto it = open_per_address.find(ip);
    // Dropping the entry at zero keeps the map from growing with every address ever seen.
    if (it != open_per_address.end() && --it->second == 0) open_per_address.erase(it);
}

// A request must name this server: a page re-pointed at its address by DNS
// names another host.
std::optional<response> http_session::refuse_host(const request& req) {
    static const auto log = logging::get("http");
    const std::string* host = req.header("host");
    if (!shared_->names || !host || shared_->names->host_allowed(*host)) return std::nullopt;
    const std::string quoted = text::quote_for_log(*host);
    const auto named = parse_authority(*host);  // one spell per name, whatever the port
    // A Host that does not parse is keyed by its whole lower-cased text. Only the log line is held
    // back; the 421 goes out each time.
    if (shared_->refused_hosts.first_of_spell(named ? named->host : text::to_lower(*host)))
        log->warn("Request refused for {}: Host {} is not a name of this server", remote_ip_, quoted);
    return response::detail(421, "Misdirected request: Host " + quoted +
                                     " is not a name of this server (its names and addresses, or HOSTS in "
                                     "bellwick.cfg).");
}

// The session is suspended, not the loop, while a pool thread runs the route. An exception thrown
// by the route surfaces at this co_await.
awaitable<response> http_session::run_on_worker(const dispatch_plan& plan, const request& req) {
    response res = co_await net::co_spawn(shared_->pool, execute_on_worker(&shared_->routes, &plan, &req), use_awaitable);
    co_return res;
}

// A route on the workers of its lane, refused with `busy()` at once when the lane is full.
awaitable<response> http_session::run_on_lane(const dispatch_plan& plan, const request& req,
                                              const integration_lane& lane, std::atomic<std::size_t>& in_flight,
                                              response (*busy)()) {
    // Without a pool of its own the lane has no limit either: the counter is not touched.
    if (!lane.pool) {
        response shared = co_await run_on_worker(plan, req);
        co_return shared;
    }
    // Adding and comparing the previous count in one atomic step leaves no gap between test and
    // claim. With a limit of 4, the fifth request reads 4, takes its claim back and is told busy.
    // The claim is made before queueing, so requests waiting for a thread count too.
    if (in_flight.fetch_add(1) >= lane.limit) {
        --in_flight;
        co_return busy();
    }
    response res = co_await net::co_spawn(*lane.pool, execute_on_worker(&shared_->routes, &plan, &req), use_awaitable);
    --in_flight;
    co_return res;
}

// Errors are ignored because the peer or stop() may have closed the socket already; `closed` is
// harmless in that case as well.
void http_session::finish() {
    boost::system::error_code ignored;
    stream_->socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_->close();
    shared_->closed(stream_, remote_ip_);
}

awaitable<void> http_session::serve(std::shared_ptr<http_session> self) {
    http_session& s = *self;
    session_shared& shared = *s.shared_;
    beast::tcp_stream& stream = *s.stream_;
    const listener_limits& limits = shared.limits;
    // Outlives the single request: bytes of a following request that were read along with this one
    // wait here for the next round.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser handles one message, so each round needs a new one.
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(limits.body_limit);
        parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
        // Leftover bytes mean the next request has already begun, so the read timeout applies; an
        // empty buffer is an idle keep-alive connection. A body still to come gets a fresh read
        // timeout below.
        stream.expires_after(buffer.size() ? limits.read_timeout : limits.idle_timeout);
        boost::system::error_code ec;
        co_await bhttp::async_read_header(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        // Has to come between header and body, before anything is read whose end is unclear. The
        // 11 passed to `answer` is HTTP/1.1.
        if (!ec && unframed_transfer_encoding(parser.get())) {
            const response bad = response::detail(400, "Bad Request: Transfer-Encoding other than chunked");
            co_await s.answer(bad, 11, false, false);
            co_await s.linger();
            break;
        }
        if (!ec && !parser.is_done()) {
            stream.expires_after(limits.read_timeout);
            co_await bhttp::async_read(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        }
        // Either of the two reads may have hit a limit. The client may still be uploading, hence
        // the linger after the answer.
        if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
            // GCC 12 mishandles temporaries inside co_await expressions: build the answer first.
            response refusal = response::detail(413, "Request body too large");
            if (ec == bhttp::error::header_limit) refusal = response::detail(431, "Request header fields too large");
            co_await s.answer(refusal, 11, false, false);
            co_await s.linger();
            break;
        }
        if (ec) {
            // A request that does not parse gets 400; a peer that left or timed out gets nothing.
            const bool parse_error = ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
                                     ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
            if (parse_error) {
                const response bad = response::detail(400, "Bad Request");
                co_await s.answer(bad, 11, false, false);
            }
            break;
        }
        auto& req = parser.get();
        const request r = request_from(req, s.remote_ip_);
        // Comes before upgrades and routing, so neither is reached under a foreign name.
        if (const std::optional<response> misdirected = s.refuse_host(r)) {
            response res = *misdirected;
            shared.routes.finish(r, res);
            co_await s.answer(res, req.version(), false, false);
            break;
        }
        const upgrade_handler& upgrades = shared.upgrades;
        // `accepts` is tested for being set first, since calling an empty std::function throws. An
        // upgrade that is not accepted goes on as an ordinary request.
        if (beast::websocket::is_upgrade(req) && upgrades.accepts && upgrades.accepts(path_of(req.target()))) {
            std::shared_ptr<void> hold;
            if (upgrades.admit) {
                upgrade_admission admitted = upgrades.admit(r);
                if (admitted.refusal) {
                    co_await s.answer(*admitted.refusal, req.version(), false, false);
                    break;
                }
                hold = std::move(admitted.hold);
            }
            stream.expires_never();
            // From here the socket no longer counts towards the HTTP caps, and stop() no longer
            // closes it.
            shared.closed(s.stream_, s.remote_ip_);
            // What the client sent right behind its request is its first frames.
            std::string read_ahead = beast::buffers_to_string(buffer.data());
            upgrades.take({.socket = stream.release_socket(),
                           .request = parser.release(),
                           .read_ahead = std::move(read_ahead),
                           .remote_ip = s.remote_ip_,
                           .hold = std::move(hold)});
            // Returns instead of breaking, because finish() would act on a stream whose socket has
            // been given away.
            co_return;
        }
        const dispatch_plan plan = shared.routes.plan(r);
        response res;
        if (!plan.matched) {
            res = plan.immediate;
        } else if (plan.where == runs_on::loop) {
            // Runs in place, so a slow route here would hold up every connection on the loop.
            res = shared.routes.execute(plan, r);
        } else if (plan.where == runs_on::integration) {
            // Lifts the read deadline while the route works; `answer` sets a new one for the
            // write.
            stream.expires_never();
            res = co_await s.run_on_lane(plan, r, shared.integrations, shared.integrations_in_flight, integration_busy);
        } else if (plan.where == runs_on::sign_in) {
            stream.expires_never();
            res = co_await s.run_on_lane(plan, r, shared.sign_ins, shared.sign_ins_in_flight, sign_in_busy);
        } else {
            stream.expires_never();
            // Pacing applies to this branch alone; writes on the loop or in a lane are not
            // delayed.
            if (changes_state(r.method)) co_await s.wait_while_backlogged();
            res = co_await s.run_on_worker(plan, r);
        }
        shared.routes.finish(r, res);
        // stop() may have run while the route was awaited, and the socket is then already closed.
        if (shared.stopped) break;
        const bool again = co_await s.answer(res, req.version(), req.keep_alive(), r.method == "HEAD");
        if (!again) break;
    }
    s.finish();
}

}  // namespace bw::http
