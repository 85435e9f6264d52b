/*
 * Runs the real application inside the test process and talks to it over loopback as an outside
 * client would. Starting a server builds the application in a fresh temporary directory, then
 * serves it on its own thread at a port the system chose. HTTP requests are blocking and use one
 * connection each. A WebSocket client has its own I/O thread, which fills an inbox that the test
 * thread waits on. Log lines are captured from before the application is built, so tests can check
 * what it reports while loading.
 */
#include "tests/support/test_server.h"

#include "server/app/app.h"
#include "server/config/logging.h"
#include "server/store/settings.h"
#include "tests/support/log_capture.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace bw::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

json http_result::json_body() const { return json::parse(body); }

std::string http_result::header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// Connecting and reading throw on failure, while a write error is put aside, so a test sees either
// an answer or an exception.
http_result http_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body, const std::map<std::string, std::string>& headers) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    bool has_type = false;
    for (const auto& [name, value] : headers) {
        req.set(name, value);
        if (beast::iequals(name, "content-type")) has_type = true;
    }
    if (!body.empty()) {
        if (!has_type) req.set(bhttp::field::content_type, "application/json");
        req.body() = body;
    }
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    if (method == "HEAD") req.method(bhttp::verb::head);
    beast::error_code write_ec;
    bhttp::write(stream, req, write_ec);  // a server may refuse and stop reading mid-body; its answer still counts
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // An answer to HEAD may announce a Content-Length without sending a body; without skip the
    // parser would wait for those bytes.
    if (method == "HEAD") parser.skip(true);
    bhttp::read(stream, buffer, parser);
    const auto& res = parser.get();
    http_result out;
    out.status = static_cast<int>(res.result_int());
    out.body = res.body();
    for (const auto& field : res) {
        // Names are lower-cased because header() looks them up that way. When a field is repeated,
        // the last value stays.
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers[name] = std::string(field.value());
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return out;
}

http_result ws_handshake(std::uint16_t port, const std::string& target,
                         const std::map<std::string, std::string>& headers) {
    std::map<std::string, std::string> upgrade = {{"Connection", "Upgrade"},
                                                  {"Upgrade", "websocket"},
                                                  {"Sec-WebSocket-Version", "13"},
                                                  {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    // A caller's header replaces the default of the same name: passing Sec-WebSocket-Version as 12
    // sends 12 instead of 13.
    for (const auto& [name, value] : headers) upgrade[name] = value;
    return http_request(port, "GET", target, "", upgrade);  // a 101 has no body: the answer ends there
}

// ---- WebSocket client: one I/O thread reads, writes and closes (a WebSocket
// stream takes one operation of each kind at a time, all from one thread);
// callers hand it frames and wait for them to be written.

struct ws_client::impl {
    // Lives in the outbox until its write completes, since the write uses `bytes` in place and the
    // waiting caller is answered through `written`.
    struct outgoing {
        enum class kind { text, binary, close } what;
        std::string bytes;
        std::promise<bool> written;
    };

    net::io_context io;
    // Keeps run() from returning when no operation is pending, for example after the peer has
    // closed, so a later submit still gets its answer.
    net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
    websocket::stream<tcp::socket> ws{io};
    std::thread runner;
    beast::flat_buffer buffer;   // I/O thread
    std::deque<outgoing> outbox;  // I/O thread; the front one is being written
    // Guards inbox, ended, code and reason, which the I/O thread writes and callers read.
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> inbox;
    bool ended = false;
    int code = 0;
    std::string reason;

    // Each completed read starts the next one, so one read is pending until the first error. That
    // error sets `ended` for good and ends the chain.
    void read_next() {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            {
                std::lock_guard lock(mutex);
                if (ec) {
                    ended = true;
                    // Taken from the peer's close frame; the code stays 0 when the connection
                    // broke without one.
                    code = ws.reason().code;
                    reason = std::string(ws.reason().reason);
                } else {
                    inbox.push_back(beast::buffers_to_string(buffer.data()));
                    // async_read appends to the buffer, so without this the next message would
                    // begin with the text of this one.
                    buffer.consume(buffer.size());
                }
            }
            ready.notify_all();
            if (!ec) read_next();
        });
    }

    // Queues a frame (or the close) and waits until it is written; false when that failed.
    bool submit(outgoing::kind what, std::string bytes = {}) {
        // Blocks the caller on the future while the I/O thread does the work. Calling it from the
        // I/O thread would wait for itself.
        std::promise<bool> written;
        auto result = written.get_future();
        net::post(io, [this, what, bytes = std::move(bytes), written = std::move(written)]() mutable {
            outbox.push_back({what, std::move(bytes), std::move(written)});
            // A write starts here only if the outbox was empty. With three frames queued in a row,
            // the first starts at size 1 and the other two are started by written(), one after the
            // other.
            if (outbox.size() == 1) write_front();
        });
        return result.get();
    }

    void write_front() {
        outgoing& next = outbox.front();
        if (next.what == outgoing::kind::close) {
            ws.async_close(websocket::close_code::normal, [this](beast::error_code ec) { written(!ec); });
            return;
        }
        ws.binary(next.what == outgoing::kind::binary);
        ws.async_write(net::buffer(next.bytes), [this](beast::error_code ec, std::size_t) { written(!ec); });
    }

    void written(bool ok) {
        // The caller is answered before the pop, because the promise lives in the front element.
        // After a failed write the next entry is still tried, so its caller gets an answer too.
        outbox.front().written.set_value(ok);
        outbox.pop_front();
        if (!outbox.empty()) write_front();
    }
};

// Connecting and the handshake run on the calling thread and throw on failure. The first read is
// set up before the I/O thread starts, so two threads never use the stream at once.
ws_client::ws_client(std::uint16_t port, const std::string& target) : impl_(std::make_unique<impl>()) {
    auto& ws = impl_->ws;
    net::connect(ws.next_layer(), std::vector{tcp::endpoint(net::ip::make_address("127.0.0.1"), port)});
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
    impl_->read_next();
    impl_->runner = std::thread([this] { impl_->io.run(); });
}

ws_client::~ws_client() {
    // The socket is closed on the I/O thread, which makes the pending read fail. Only then can
    // run() finish, once the work guard is released, and the join make sure no handler outlives
    // impl_.
    net::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        impl_->ws.next_layer().close(ignored);
    });
    impl_->work.reset();
    impl_->runner.join();
}

bool ws_client::send_text(const std::string& text) { return impl_->submit(impl::outgoing::kind::text, text); }

bool ws_client::send_binary(const std::string& bytes) { return impl_->submit(impl::outgoing::kind::binary, bytes); }

// Messages that arrived before the connection ended are still handed out. Empty means either a
// timeout or an ended connection with nothing left; closed() tells them apart.
std::optional<std::string> ws_client::next_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    impl_->ready.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->ended; });
    if (impl_->inbox.empty()) return std::nullopt;
    std::string text = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return text;
}

std::optional<json> ws_client::next_json(std::chrono::milliseconds timeout) {
    auto text = next_text(timeout);
    if (!text) return std::nullopt;
    return json::parse(*text);
}

// Drops messages of other kinds while it waits. The timeout covers the whole search: with 5000 ms,
// an unrelated message after 3000 ms leaves 2000 ms for the next.
std::optional<json> ws_client::next_event(const std::string& event, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto message = next_json(left);
        if (!message) return std::nullopt;
        // value() throws on anything but an object, hence the check before it.
        if (message->is_object() && message->value("event", "") == event) return message;
    }
}

// A message already waiting in the inbox makes this false at once. A connection that ends without
// a message still counts as silent.
bool ws_client::silent_for(std::chrono::milliseconds quiet) {
    std::unique_lock lock(impl_->mutex);
    return !impl_->ready.wait_for(lock, quiet, [&] { return !impl_->inbox.empty(); });
}

bool ws_client::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

int ws_client::close_code() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->code;
}

std::string ws_client::close_reason() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reason;
}

// Returns once the closing handshake has completed or failed; the result is not reported.
void ws_client::close() { impl_->submit(impl::outgoing::kind::close); }

// ---- The in-process server.

namespace {

std::filesystem::path make_temp_dir() {
    std::random_device rd;
    for (;;) {
        auto dir = std::filesystem::temp_directory_path() / ("bellwick-test-" + std::to_string(rd()));
        // create_directory returns false when the name is already taken, and another number is
        // drawn.
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

}  // namespace

struct running_server::impl {
    explicit impl(server_options o) : options(std::move(o)), data_dir(make_temp_dir()) {
        sink = std::make_shared<log_capture>();
        logging::setup(data_dir);
        // Attached before the application is built, so the lines it logs while opening its
        // database are captured as well.
        logging::add_capture_sink(sink);
        if (options.manual_clock) clock = std::make_unique<manual_clock>(options.clock_start);
        config::environment env = options.env;
        // emplace leaves an existing entry alone, so a BELLWICK_DB given by the test takes
        // precedence over the temporary one.
        env.emplace("BELLWICK_DB", (data_dir / "bellwick.db").string());
        const auto resources = options.resource_dir.empty() ? std::filesystem::path(BELLWICK_TEST_SOURCE_DIR)
                                                            : options.resource_dir;
        const auto install = options.install_dir.empty() ? data_dir / "bin" : options.install_dir;
        auto cfg = config::resolve_server_config(env, options.cfg, data_dir, install, resources);
        application_options app_options;
        // Here and below, a zero or negative option means that the application's own default stays
        // in force.
        if (options.heartbeat_interval.count() > 0) app_options.heartbeat.ping = options.heartbeat_interval;
        app_options.worker_threads = 4;
        app_options.advertise = options.advertise;
        if (options.mdns_retry.count() > 0) app_options.mdns_retry = options.mdns_retry;
        if (options.cleanup_first_delay.count() > 0) app_options.cleanup_first_delay = options.cleanup_first_delay;
        if (options.cleanup_interval.count() > 0) app_options.cleanup_interval = options.cleanup_interval;
        if (options.escalation_check.count() > 0) app_options.escalation_check = options.escalation_check;
        if (options.max_ws_connections > 0) app_options.max_ws_connections = options.max_ws_connections;
        if (options.write_stall.count() > 0) app_options.ws.write_stall = options.write_stall;
        if (options.max_queued_bytes > 0) app_options.ws.max_queued_bytes = options.max_queued_bytes;
        if (options.write_recheck.count() > 0) app_options.write_recheck = options.write_recheck;
        if (options.max_ws_per_address > 0) app_options.max_ws_per_address = options.max_ws_per_address;
        if (options.max_http_connections > 0) app_options.max_http_connections = options.max_http_connections;
        if (options.max_http_per_address > 0) app_options.max_http_per_address = options.max_http_per_address;
        app_options.loopback_exempt = options.loopback_exempt;
        app_options.read_only_database = options.read_only_database;
        // The cast gives both branches the same reference type. The manual clock is declared
        // before the application, so it is destroyed after it.
        app = std::make_unique<application>(cfg, clock ? static_cast<const bw::clock&>(*clock) : system_clock_instance(),
                                            app_options);
    }

    ~impl() {
        // Serving has to end first, so that the server's thread is gone before its log sink and
        // data directory are removed.
        stop();
        logging::remove_capture_sink(sink);
        std::error_code ec;
        std::filesystem::remove_all(data_dir, ec);
    }

    // Does nothing while a server exists. After stop() it serves the same application again, on a
    // newly chosen port.
    void start() {
        if (server) return;
        server = std::make_unique<paging_server>(*app, "127.0.0.1", 0);
        std::promise<std::uint16_t> ready;
        auto bound = ready.get_future();
        thread = std::thread([this, &ready] {
            try {
                server->run([&ready](std::uint16_t p) { ready.set_value(p); });
            } catch (...) {
                try {
                    // A failure before the port is known travels through the promise, and
                    // bound.get() throws it to the caller of start().
                    ready.set_exception(std::current_exception());
                } catch (...) {
                }
            }
        });
        // Waits until the server has bound its port, so port() is valid as soon as start()
        // returns.
        port = bound.get();
    }

    void stop() {
        if (!server) return;
        server->stop();
        // The thread runs inside the server object, so it is joined before that object is
        // destroyed.
        if (thread.joinable()) thread.join();
        server.reset();
    }

    server_options options;
    std::filesystem::path data_dir;
    std::shared_ptr<log_capture> sink;
    std::unique_ptr<manual_clock> clock;
    std::unique_ptr<application> app;
    std::unique_ptr<paging_server> server;
    std::thread thread;
    std::uint16_t port = 0;
};

running_server::running_server(server_options options) : impl_(std::make_unique<impl>(std::move(options))) {
    // With options.start false the application is loaded but nothing listens, and port() is 0
    // until start() is called.
    if (impl_->options.start) start();
}

running_server::~running_server() = default;

std::uint16_t running_server::port() const { return impl_->port; }
app_context& running_server::app() { return impl_->app->context(); }

bw::application& running_server::loaded() { return *impl_->app; }

// Valid only between start() and stop(), since the server object exists only then.
worker_pool& running_server::workers() { return impl_->server->workers(); }

integrations::bridge_host* running_server::bridge() { return impl_->app->bridge(); }
// Requires options.manual_clock; without it there is no clock to return.
manual_clock& running_server::clock() { return *impl_->clock; }
const std::filesystem::path& running_server::data_dir() const { return impl_->data_dir; }

std::string running_server::admin_key() {
    // Read from the database on each call, so a changed key is picked up. A missing setting gives
    // an empty key.
    return store::get_setting(app().db, "admin_api_key").value_or("");
}

std::map<std::string, std::string> running_server::admin_headers() { return {{"X-BW-Key", admin_key()}}; }

http_result running_server::get(const std::string& target, const std::map<std::string, std::string>& headers) {
    return http_request(port(), "GET", target, "", headers);
}

http_result running_server::post(const std::string& target, const json& body,
                                 const std::map<std::string, std::string>& headers) {
    // A null body sends nothing at all, not even a content type, while an empty object sends {}.
    return http_request(port(), "POST", target, body.is_null() ? std::string() : body.dump(), headers);
}

http_result running_server::put(const std::string& target, const json& body,
                                const std::map<std::string, std::string>& headers) {
    return http_request(port(), "PUT", target, body.is_null() ? std::string() : body.dump(), headers);
}

http_result running_server::del(const std::string& target, const std::map<std::string, std::string>& headers) {
    return http_request(port(), "DELETE", target, "", headers);
}

std::unique_ptr<ws_client> running_server::connect_ws(const std::string& target) {
    return std::make_unique<ws_client>(port(), target);
}

void running_server::start() { impl_->start(); }
void running_server::stop() { impl_->stop(); }

// Hands fn to the manager's loop and blocks until it has run, which is why the lambda may capture
// locals by reference.
void running_server::on_loop(const std::function<void()>& fn) {
    std::promise<void> done;
    auto finished = done.get_future();
    app().manager.on_loop([&] {
        fn();
        done.set_value();
    });
    finished.get();
}

std::vector<std::string> running_server::log_lines() const { return impl_->sink->lines(); }

bool running_server::log_contains(const std::string& text) const { return log_count(text) > 0; }

std::size_t running_server::log_count(const std::string& text) const {
    std::size_t n = 0;
    // Counts lines, not occurrences: a line that contains the text twice adds one.
    for (const auto& line : log_lines()) n += line.find(text) != std::string::npos;
    return n;
}

// Includes the write-ahead log, because recent commits may not have reached the main file yet. A
// missing file adds nothing. It looks only in data_dir, so a database placed elsewhere through
// BELLWICK_DB is not covered.
std::string running_server::database_file_bytes() const {
    std::string bytes;
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(impl_->data_dir / (std::string("bellwick.db") + suffix), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

}  // namespace bw::test
