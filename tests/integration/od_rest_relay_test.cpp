// The Open Dental REST relay against a local HTTP server standing in for Open
// Dental: the request it receives, the answers relayed, failures inside a 200.
#include "server/store/secrets.h"
#include "server/store/settings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The head of one request. A header sent twice keeps its last value, since the map is filled by
// assignment.
struct received_request {
    std::string request_line;
    std::map<std::string, std::string> headers;  // names in lower case, values as sent
};

/// A one-thread HTTP/1.1 server on 127.0.0.1 that answers every request the
/// same way and records what it received.
class fake_open_dental {
public:
    // The stall mode reads and records the request but sends nothing until the server is
    // destroyed; the other three send a complete answer.
    enum class mode { json, unauthorized, not_json, stall };

    // The socket is listening and port_ is filled in before the thread starts, so base_url() is
    // usable as soon as the constructor returns.
    explicit fake_open_dental(mode m, std::string json_body = "[]") : mode_(m), json_body_(std::move(json_body)) {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: the flag ends the waiting loops, the join proves the thread is done with
    // fd_, and only then is the descriptor closed. Closing earlier could leave the thread polling
    // a closed or reused descriptor.
    ~fake_open_dental() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    fake_open_dental(const fake_open_dental&) = delete;
    fake_open_dental& operator=(const fake_open_dental&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock, because the server thread may append while the test is
    // reading.
    std::vector<received_request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits in slices of 20 ms so that a change of stop_ is noticed soon. False means the server
    // is stopping; a timeout or a poll error just leads to another round. A hang-up also counts as
    // readable, and recv then reports the end.
    bool wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stop_)
            if (::poll(&p, 1, 20) > 0) return true;
        return false;
    }

    // Clients are served one after the other, so a stalled one holds up those behind it until
    // shutdown.
    void serve() {
        while (wait_readable(fd_)) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        std::string head;
        char buf[4096];
        // The blank line is searched for in everything received so far, because its four bytes may
        // be split between two recv calls. A client that closes before sending it is not recorded.
        while (head.find("\r\n\r\n") == std::string::npos && wait_readable(client)) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // Recording comes before answering, so a test that has the relay's answer is certain to
        // find the request in requests().
        record(head);
        if (mode_ == mode::stall) {
            while (!stop_) std::this_thread::sleep_for(10ms);
            return;
        }
        // There is no entry for stall, for which at() would throw; the return above keeps that
        // mode from getting here.
        static const std::map<mode, std::pair<const char*, const char*>> status_and_type{
            {mode::json, {"200 OK", "application/json"}},
            {mode::unauthorized, {"401 Unauthorized", "application/json"}},
            {mode::not_json, {"200 OK", "text/html"}}};
        const auto& [status, type] = status_and_type.at(mode_);
        const std::string body = mode_ == mode::json           ? json_body_
                                 : mode_ == mode::unauthorized ? R"({"message":"Invalid authorization"})"
                                                               : "<html><body>Open Dental</body></html>";
        // Content-Length counts bytes, so a UTF-8 "ë" adds two. The connection is closed after a
        // single answer, as the header announces. MSG_NOSIGNAL makes sending to a client that has
        // gone an error instead of a SIGPIPE that would end the test process.
        const std::string answer = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
                                   "\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    // Walks the head from one line break to the next, with pos on the break before the line being
    // read. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" pos starts at 14, the next break is at 23, and
    // the 7 characters from 16 give "Host: a". The line after that is empty, has no colon and is
    // skipped; pos is then 25, and 25 + 2 reaches the size of 27, which ends the loop.
    void record(const std::string& head) {
        received_request r;
        std::size_t pos = head.find("\r\n");
        r.request_line = head.substr(0, pos);
        while (pos != std::string::npos && pos + 2 < head.size()) {
            const std::size_t next = head.find("\r\n", pos + 2);
            const std::string line = head.substr(pos + 2, next - pos - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // The cast to unsigned char is needed because tolower is undefined for negative
                // char values.
                for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::size_t start = colon + 1;
                // Drops a single space only, so trailing blanks survive; the expected "Bearer "
                // for an empty key depends on that.
                if (start < line.size() && line[start] == ' ') ++start;
                r.headers[name] = line.substr(start);
            }
            pos = next;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(r));
    }

    mode mode_;
    std::string json_body_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the test thread sets it while the server thread polls it.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<received_request> requests_;
    std::thread thread_;
};

/// Noon of 2031-05-14 in the local time zone.
time_point schedule_day_noon() { return local_noon(2031, 5, 14); }

// Must name the same day as schedule_day_noon(), which sets the server's clock.
const char* DAY = "2031-05-14";
const char* HINT = "Verify Open Dental REST API is enabled and the URL is correct.";
const char* NOT_CONFIGURED =
    R"({"detail":"Open Dental not configured. POST /integrations/opendental/configure first."})";

// Runs the server on a manual clock standing at noon of DAY, so the date in requests and answers
// is fixed. A typical test starts a peer, stores its address with configure() and reads the
// outcome with relay().
class OdRestRelay : public ::testing::Test {
protected:
    OdRestRelay() : srv_(server_options{.manual_clock = true, .clock_start = schedule_day_noon()}) {}

    http_result configure(const std::string& base_url, const std::string& key) {
        return srv_.post("/integrations/opendental/configure", json{{"base_url", base_url}, {"api_key", key}},
                         srv_.admin_headers());
    }
    // Expects 200 even when Open Dental fails, because such failures are described in the body.
    // The test for a missing address expects 400 and so makes the request itself.
    json relay() {
        const auto res = srv_.get("/integrations/opendental/appointments", srv_.admin_headers());
        EXPECT_EQ(res.status, 200) << res.body;
        return res.json_body();
    }
    // Stores the value as it is, without going through the configure endpoint.
    void put_setting(const std::string& key, const std::string& value) {
        auto conn = srv_.app().db.get_db();
        store::put_setting(conn, key, value);
    }

    // Outbound requests go straight to the loopback peer, never via a proxy.
    scoped_env no_proxy_[4] = {{"http_proxy", std::nullopt},
                               {"HTTP_PROXY", std::nullopt},
                               {"all_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt}};
    // Declared after no_proxy_ so that the proxy variables are already cleared when the server
    // starts.
    running_server srv_;
};

// The 400 belongs to an address that was never stored; an address stored as an empty string gets a
// 200 with an error, as a later test shows.
TEST_F(OdRestRelay, WithoutAStoredAddressTheRelayAnswers400) {
    const auto res = srv_.get("/integrations/opendental/appointments", srv_.admin_headers());
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body, NOT_CONFIGURED);
}

TEST_F(OdRestRelay, RelaysOpenDentalsAnswerUnchanged) {
    const std::string answer =
        R"([{"AptNum":5,"PatNum":11,"Op":3,"AptDateTime":"2031-05-14 08:00:00","AptStatus":"Scheduled"},)"
        R"({"AptNum":6,"PatNum":12,"Op":7,"ProvNum":2,"Note":"Zoë \"quoted\""}])";
    fake_open_dental peer(fake_open_dental::mode::json, answer);
    ASSERT_EQ(configure(peer.base_url(), "abc123").body, R"({"ok":true})");
    const json relayed = relay();
    // Comparing the dumped text also checks key order, number formatting and the non-ASCII note.
    // It works because the peer's answer is already in compact form and json keeps keys in
    // insertion order.
    EXPECT_EQ(relayed.dump(),
              std::string(R"({"source":"opendental","date":"2031-05-14","appointments":)") + answer + "}");
}

TEST_F(OdRestRelay, RequestLineQueryAndAuthorization) {
    // Trailing slashes of the base address must not show up in the request path, however many of
    // these there are. A key containing a slash is sent with the ODFHIR scheme, an existing ODFHIR
    // prefix is not doubled, and other keys, even an empty one, follow "Bearer ".
    static const struct {
        const char* base_suffix;
        const char* key;
        const char* authorization;
    } cases[] = {
        {"", "", "Bearer "},
        {"/", "abc123", "Bearer abc123"},
        {"//", "devKey/custKey", "ODFHIR devKey/custKey"},
        {"///", "ODFHIR devKey/custKey", "ODFHIR devKey/custKey"},
    };
    for (const auto& c : cases) {
        // A new peer for each case, so exactly one recorded request also shows that the relay did
        // not ask twice.
        fake_open_dental peer(fake_open_dental::mode::json);
        ASSERT_EQ(configure(peer.base_url() + c.base_suffix, c.key).status, 200);
        EXPECT_EQ(relay()["appointments"], json::array()) << c.key;
        const auto got = peer.requests();
        ASSERT_EQ(got.size(), 1u) << c.key;
        // The same day is sent under both pairs of parameter names.
        EXPECT_EQ(got[0].request_line, std::string("GET /api/v1/appointments?AptDateStart=") + DAY +
                                           "&AptDateEnd=" + DAY + "&dateStart=" + DAY + "&dateEnd=" + DAY + " HTTP/1.1")
            << "base with '" << c.base_suffix << "'";
        EXPECT_EQ(got[0].headers.at("authorization"), c.authorization) << "key '" << c.key << "'";
    }
}

TEST_F(OdRestRelay, FailuresAreReportedInsideA200) {
    // The brackets balance, so the text is well-formed JSON and is refused only for its depth of
    // 100000 against a limit of 128.
    const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
    // The peer uses the body only in json mode; the other two rows carry a filler.
    const struct {
        fake_open_dental::mode mode;
        std::string body;
        const char* error_part;
    } cases[] = {
        {fake_open_dental::mode::unauthorized, "[]", "401"},
        {fake_open_dental::mode::not_json, "[]", "not JSON"},
        {fake_open_dental::mode::json, too_deep, "nesting deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        fake_open_dental peer(c.mode, c.body);
        ASSERT_EQ(configure(peer.base_url(), "k").status, 200);
        const json relayed = relay();
        EXPECT_EQ(relayed["source"], "opendental");
        EXPECT_EQ(relayed["date"], DAY);
        EXPECT_EQ(relayed["appointments"], json::array());
        EXPECT_NE(relayed.value("error", "").find(c.error_part), std::string::npos) << relayed.dump();
        EXPECT_EQ(relayed["hint"], HINT);
        std::vector<std::string> keys;
        for (auto it = relayed.begin(); it != relayed.end(); ++it) keys.push_back(it.key());
        // Checks the order as well as the set of keys: a failure has the fields of a success,
        // followed by error and hint.
        EXPECT_EQ(keys, (std::vector<std::string>{"source", "date", "appointments", "error", "hint"}));
    }
}

TEST_F(OdRestRelay, NothingListeningOrABadAddressIsAFailureAnswer) {
    const std::uint16_t closed_port = closed_loopback_port();
    // Configure accepts all three addresses with a 200; the trouble is reported only when the
    // relay tries to use them.
    const struct {
        const char* what;
        std::string base;
    } cases[] = {
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port)},
        {"an empty stored address", ""},
        {"a scheme other than http(s)", "file:///etc"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(configure(c.base, "k").status, 200);
        const json relayed = relay();
        EXPECT_EQ(relayed["appointments"], json::array()) << c.what;
        EXPECT_FALSE(relayed.value("error", "").empty()) << c.what;
        EXPECT_EQ(relayed["hint"], HINT) << c.what;
    }
}

TEST_F(OdRestRelay, AStalledPeerIsGivenUpAfterFiveSeconds) {
    fake_open_dental peer(fake_open_dental::mode::stall);
    ASSERT_EQ(configure(peer.base_url(), "k").status, 200);
    // Real time is measured here, since the server's own clock is manual. The peer accepts the
    // connection and reads the request, so the time is spent waiting for an answer.
    const auto began = std::chrono::steady_clock::now();
    const json relayed = relay();
    const auto took = std::chrono::steady_clock::now() - began;
    // The window leaves room around five seconds: a relay that fails at once misses the lower
    // bound, and one that waits far longer misses the upper.
    EXPECT_GE(took, 4500ms);
    EXPECT_LT(took, 9s);
    EXPECT_NE(relayed.value("error", "").find("timed out"), std::string::npos) << relayed.dump();
    EXPECT_EQ(relayed["hint"], HINT);
}

TEST_F(OdRestRelay, AKeyWithLineBreaksIsNeverSent) {
    fake_open_dental peer(fake_open_dental::mode::json);
    // Saving such a key succeeds, and the relay is what refuses to use it. Sent as it is, the line
    // break would end the Authorization header and turn the rest into a header of its own.
    ASSERT_EQ(configure(peer.base_url(), "abc\r\nX-Injected: 1").status, 200);
    const json relayed = relay();
    EXPECT_FALSE(relayed.value("error", "").empty());
    // No request at all may arrive, not merely one without the extra header.
    EXPECT_TRUE(peer.requests().empty()) << "a header could have been injected";
}

TEST_F(OdRestRelay, ConfigureNeedsTheAdminKeyAndABaseUrl) {
    const auto refused = srv_.post("/integrations/opendental/configure", json{{"base_url", "http://x"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"detail":"Missing or invalid X-BW-Key header."})");
    // A refused request must leave no address behind, which is why the store is checked after each
    // refusal.
    EXPECT_FALSE(store::get_setting(srv_.app().db, "opendental_rest_url"));

    const auto missing = srv_.post("/integrations/opendental/configure", json{{"api_key", "k"}}, srv_.admin_headers());
    EXPECT_EQ(missing.status, 422);
    EXPECT_FALSE(store::get_setting(srv_.app().db, "opendental_rest_url"));

    // The trailing slash stays in the store, so it is removed when the request is built and not
    // when the address is saved.
    ASSERT_EQ(configure("http://od.example:9000/", "").status, 200);
    EXPECT_EQ(store::get_setting(srv_.app().db, "opendental_rest_url"), "http://od.example:9000/")
        << "stored as given";
}

TEST_F(OdRestRelay, StatusFollowsTheDatabaseHostOnly) {
    const auto status = [&] { return srv_.get("/integrations/opendental/status").body; };
    const std::string no = R"({"configured":false,"enabled":false,"db_path":"","last_sync":""})";
    const std::string yes = R"({"configured":true,"enabled":true,"db_path":"","last_sync":""})";
    EXPECT_EQ(status(), no);
    ASSERT_EQ(configure("http://od.example:9000", "k").status, 200);
    EXPECT_EQ(status(), no) << "the REST address is not consulted";
    // An empty value is enough to turn both flags to true, because the presence of the row decides
    // and not its content.
    put_setting("od_host", "");
    EXPECT_EQ(status(), yes) << "a stored od_host counts whatever its value";
}

TEST_F(OdRestRelay, TheKeyNeverAppearsInTheDatabaseAnswersOrLog) {
    // The searches below look for the part after the slash, so they match whether or not the
    // ODFHIR prefix stands before the key.
    const std::string secret = "devKey/Cust-7Qz9-Secret";
    fake_open_dental ok(fake_open_dental::mode::json);
    fake_open_dental refusing(fake_open_dental::mode::unauthorized);
    std::vector<std::string> answers;
    // Covers a successful relay and a refused one, as the error text of a failure is another place
    // where the key could show up. The second round replaces the stored address with that of the
    // refusing peer.
    for (const auto* peer : {&ok, &refusing}) {
        answers.push_back(configure(peer->base_url(), secret).body);
        answers.push_back(srv_.get("/integrations/opendental/appointments", srv_.admin_headers()).body);
        answers.push_back(srv_.get("/integrations/opendental/status").body);
        answers.push_back(srv_.get("/od_bridge/status", srv_.admin_headers()).body);
    }
    // Without this check the searches below would also pass if the key had been lost and never
    // used.
    EXPECT_EQ(ok.requests().at(0).headers.at("authorization"), "ODFHIR " + secret) << "the key itself is sent";

    const auto stored = store::get_setting(srv_.app().db, "opendental_key");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(store::secret_box::is_sealed(*stored));
    // Searches the raw bytes of the database file, which goes beyond the one settings row checked
    // above.
    EXPECT_EQ(srv_.database_file_bytes().find("Cust-7Qz9-Secret"), std::string::npos) << "the key is in the file in clear";
    for (const auto& a : answers) EXPECT_EQ(a.find("Cust-7Qz9-Secret"), std::string::npos) << a;
    for (const auto& line : srv_.log_lines()) EXPECT_EQ(line.find("Cust-7Qz9-Secret"), std::string::npos) << line;
}

TEST_F(OdRestRelay, KeysFromEarlierVersionsAreUsedAsPlainText) {
    fake_open_dental peer(fake_open_dental::mode::json);
    put_setting("opendental_rest_url", peer.base_url());
    // Planted directly so that it is stored unsealed. The relay must take such a value as the key
    // itself, and having no slash it is sent as a Bearer key.
    put_setting("opendental_key", "legacy-plain");
    EXPECT_EQ(relay()["appointments"], json::array());
    EXPECT_EQ(peer.requests().at(0).headers.at("authorization"), "Bearer legacy-plain");
}

}  // namespace
}  // namespace bw::test
