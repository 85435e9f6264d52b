// The advertisement's life: its own thread, the log lines, withdrawal, cancel
// and registering again, over a scripted responder.
#include "server/config/logging.h"
#include "server/delivery/mdns_advertiser.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <pthread.h>

namespace bw::delivery {
namespace {

using namespace std::chrono_literals;

// Long enough for a slow machine. The waits using it return as soon as their condition holds, so
// only a failing test spends the ten seconds.
constexpr auto PATIENCE = 10s;  // upper bound for asynchronous steps, never waited out when all is well

// Records of the "mdns" logger, whole (the banner spans lines).
class mdns_records final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(copy_mutex_);
        return lines_;
    }
    std::size_t count(const std::string& part) {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    // Counts every matching line since the sink was attached, not just new ones, so a line logged
    // before the call satisfies it. A test that expects a repeat must pass the running total as n.
    bool wait_for(const std::string& part, std::size_t n = 1) {
        std::unique_lock lock(copy_mutex_);
        return changed_.wait_for(lock, PATIENCE, [&] {
            return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
                       return l.find(part) != std::string::npos;
                   })) >= n;
        });
    }

protected:
    // Runs on whichever thread logs. Other loggers are dropped here so that tests can compare the
    // whole list exactly.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != "mdns") return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        // The formatter ends each record with a line break. Trailing ones are stripped so expected
        // strings need none, while breaks inside the banner stay.
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && line.back() == '\n') line.pop_back();
        std::lock_guard lock(copy_mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    void flush_() override {}

private:
    std::mutex copy_mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// What the scripted responders were asked to do.
struct script {
    std::mutex mutex;
    std::condition_variable changed;
    std::string connect_error;  // the factory throws this
    std::string publish_error;  // publish() throws this
    // Makes publish() block until cancel(), which gives a test time to stop in the middle of a
    // registration.
    bool hold_until_cancel = false;
    int created = 0;
    int destroyed = 0;
    int publishing = 0;
    std::vector<service_record> published;
    std::vector<std::string> thread_names;

    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // again.
    template <class Pred>
    bool wait(Pred done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, PATIENCE, done);
    }
};

class scripted_responder final : public mdns_responder {
public:
    explicit scripted_responder(script& s) : s_(s) {}
    // Destruction is what the tests count as withdrawal. It takes the script's mutex, so a test
    // must not hold that mutex while it stops or destroys an advertiser.
    ~scripted_responder() override {
        std::lock_guard lock(s_.mutex);
        ++s_.destroyed;
        s_.changed.notify_all();
    }
    // The call is recorded and announced before it blocks or throws, so a waiting test sees it
    // while it is still in progress.
    void publish(const service_record& record) override {
        // Linux limits a thread name to 16 bytes including the terminator.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock lock(s_.mutex);
        s_.published.push_back(record);
        s_.thread_names.emplace_back(name);
        ++s_.publishing;
        s_.changed.notify_all();
        if (s_.hold_until_cancel) {
            // Waiting releases the mutex, which lets cancel() take it from another thread. Both
            // outcomes throw. The text tells a real cancel from a timeout.
            const bool cancelled = s_.changed.wait_for(lock, PATIENCE, [this] { return cancelled_; });
            throw mdns_error(cancelled ? "registration cancelled" : "never cancelled");
        }
        if (!s_.publish_error.empty()) throw mdns_error(s_.publish_error);
    }
    void cancel() override {
        std::lock_guard lock(s_.mutex);
        cancelled_ = true;
        s_.changed.notify_all();
    }

private:
    script& s_;
    bool cancelled_ = false;  // guarded by s_.mutex
};

// The script lives in the fixture and each advertiser inside a test body, so the advertiser and
// its thread are gone before the script they refer to.
class MdnsAdvertiser : public ::testing::Test {
protected:
    // A new sink for each test, so counts start at zero. TearDown() detaches it again.
    void SetUp() override {
        records_ = std::make_shared<mdns_records>();
        logging::add_capture_sink(records_);
    }
    void TearDown() override { logging::remove_capture_sink(records_); }

    // A scripted connection error is thrown before created is raised, so created counts only
    // responders that exist and must equal destroyed once all are closed. The mutex is held during
    // construction, so the responder's constructor must not lock it.
    responder_factory factory() {
        return [this]() -> std::unique_ptr<mdns_responder> {
            std::lock_guard lock(script_.mutex);
            if (!script_.connect_error.empty()) throw mdns_error(script_.connect_error);
            ++script_.created;
            return std::make_unique<scripted_responder>(script_);
        };
    }

    // The line break belongs to the message itself: the banner starts on the line after the logger
    // prefix.
    static constexpr const char* BANNER_START = "INFO:mdns:\n╔";
    static constexpr const char* FAILED = "mDNS failed (non-fatal): ";
    std::shared_ptr<mdns_records> records_;
    script script_;
};

TEST_F(MdnsAdvertiser, BuildWithoutResponderSaysSoAndDoesNothing) {
    // An empty std::function stands for a build with no responder. The exact comparison below also
    // proves that stop_mdns() logs nothing here.
    mdns_advertiser advertiser{responder_factory{}};
    advertiser.advertise_mdns(8000);
    advertiser.stop_mdns();
    const std::vector<std::string> expected = {
        "INFO:mdns:mDNS skipped — zeroconf not available (tablets can still connect by IP)"};
    EXPECT_EQ(records_->lines(), expected);
}

TEST_F(MdnsAdvertiser, RegistersOnThreadMdnsThenLogsTheBanner) {
    mdns_advertiser advertiser(factory());
    advertiser.advertise_mdns(8000);
    ASSERT_TRUE(records_->wait_for(BANNER_START));
    {
        // The block releases the mutex before stop_mdns(). The responder's destructor needs the
        // same mutex, so holding it any longer would deadlock.
        std::lock_guard lock(script_.mutex);
        ASSERT_EQ(script_.published.size(), 1u);
        const auto& r = script_.published[0];
        const auto expected = bellwick_service(8000);
        EXPECT_EQ(r.instance, expected.instance);
        EXPECT_EQ(r.type, expected.type);
        EXPECT_EQ(r.port, 8000);
        EXPECT_EQ(r.txt, expected.txt);
        EXPECT_EQ(script_.thread_names[0], "mdns");
        EXPECT_EQ(script_.destroyed, 0) << "the responder is held while advertised";
    }
    const auto lines = records_->lines();
    // The banner spans several lines but is one log call, hence one record.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("║  Port        : 8000 "), std::string::npos) << lines[0];
    advertiser.stop_mdns();
    EXPECT_EQ(script_.destroyed, 1) << "stop withdraws at once";
    advertiser.stop_mdns();
    EXPECT_EQ(script_.destroyed, 1) << "a second stop finds nothing to withdraw";
    EXPECT_EQ(records_->count(FAILED), 0u);
}

TEST_F(MdnsAdvertiser, FailureLogsExactlyOneWarning) {
    static const struct {
        const char* connect_error;
        const char* publish_error;
        const char* line;
    } cases[] = {
        {"Daemon not running", "",
         "WARNING:mdns:mDNS failed (non-fatal): Daemon not running — install and start avahi-daemon to be found "
         "as bellwick.local; trying again every 15 s"},
        {"", "Local name collision",
         "WARNING:mdns:mDNS failed (non-fatal): Local name collision — install and start avahi-daemon to be found "
         "as bellwick.local; trying again every 15 s"},
    };
    for (const auto& c : cases) {
        // Each case gets its own sink, because records_ gathers the lines of both cases and an
        // exact comparison would fail on the second.
        auto records = std::make_shared<mdns_records>();
        logging::add_capture_sink(records);
        // No registration thread exists at this point, the previous one having been joined, so the
        // script is changed without its mutex.
        script_.connect_error = c.connect_error;
        script_.publish_error = c.publish_error;
        {
            mdns_advertiser advertiser(factory());
            advertiser.advertise_mdns(8000);
            EXPECT_TRUE(records->wait_for(FAILED)) << c.line;
        }  // joins the registration thread: nothing more can be logged
        logging::remove_capture_sink(records);
        const std::vector<std::string> expected = {c.line};
        EXPECT_EQ(records->lines(), expected);
        std::lock_guard lock(script_.mutex);
        // The first case compares 0 with 0, as the factory throws before creating anything. In the
        // second a responder exists, and must be destroyed after publish() fails.
        EXPECT_EQ(script_.destroyed, script_.created) << "a failed responder is closed: " << c.line;
    }
}

TEST_F(MdnsAdvertiser, TriedAgainQuietlyUntilTheResponderIsThere) {
    script_.connect_error = "Daemon not running";
    // Raised on the registration thread and read by the test. Declared before the advertiser, so
    // it outlives the thread that uses it.
    std::atomic<int> attempts{0};
    // The count goes up before the inner factory can throw, so failed attempts are included.
    mdns_advertiser advertiser([&attempts, inner = factory()] { ++attempts; return inner(); }, 5ms);
    advertiser.advertise_mdns(8000);
    ASSERT_TRUE(records_->wait_for(FAILED));
    // Once the fourth attempt has begun, three have failed, yet the next check still allows only
    // one warning.
    ASSERT_TRUE(test::eventually([&] { return attempts >= 4; })) << "tried again";
    EXPECT_EQ(records_->count(FAILED), 1u) << "said once";
    EXPECT_EQ(records_->count(BANNER_START), 0u);
    {
        // The retrying thread reads this string under the mutex, so clearing it needs the mutex
        // too.
        std::lock_guard lock(script_.mutex);
        script_.connect_error.clear();
    }
    ASSERT_TRUE(records_->wait_for(BANNER_START)) << "registered once the responder answers";
    ASSERT_TRUE(script_.wait([&] { return script_.published.size() == 1; }));
    EXPECT_EQ(script_.published[0].port, 8000);
    advertiser.stop_mdns();
    // Taken after the stop, and released before the advertiser is destroyed, because locals go in
    // reverse order.
    std::lock_guard lock(script_.mutex);
    EXPECT_EQ(script_.destroyed, script_.created) << "withdrawn at the stop";
}

TEST_F(MdnsAdvertiser, StopEndsTheRetries) {
    script_.connect_error = "Daemon not running";
    // With an hour between retries, the second warning can only come from the new start. The first
    // thread must also wake from its wait at the stop, or the join below would hang.
    mdns_advertiser advertiser(factory(), std::chrono::hours(1));
    advertiser.advertise_mdns(8000);
    ASSERT_TRUE(records_->wait_for(FAILED));
    advertiser.stop_mdns();
    advertiser.advertise_mdns(8000);  // joins the waiting thread: it gave up at the stop
    ASSERT_TRUE(records_->wait_for(FAILED, 2)) << "a new start tries at once";
}

TEST_F(MdnsAdvertiser, StopDuringRegistrationLeavesNothingBehind) {
    script_.hold_until_cancel = true;
    {
        mdns_advertiser advertiser(factory());
        advertiser.advertise_mdns(8000);
        // Stopping before publish() has begun would test a different path, so the test waits until
        // the call is blocked.
        ASSERT_TRUE(script_.wait([&] { return script_.publishing == 1; }));
        advertiser.stop_mdns();
        // Waits rather than checks at once, since the responder may be closed on the registration
        // thread after stop_mdns() returns.
        EXPECT_TRUE(script_.wait([&] { return script_.destroyed == 1; })) << "the registration gives up and closes";
    }
    EXPECT_EQ(script_.created, 1);
    EXPECT_EQ(script_.destroyed, 1);
    // The cancelled publish() throws like any other failure, but must not be reported as one.
    // front() is evaluated only if the check fails, when the list has an element.
    EXPECT_TRUE(records_->lines().empty()) << "neither banner nor warning: " << records_->lines().front();
}

TEST_F(MdnsAdvertiser, RegistersAgainAfterEveryRestart) {
    mdns_advertiser advertiser(factory());
    for (int run = 1; run <= 3; ++run) {
        const auto port = static_cast<std::uint16_t>(8000 + run);
        advertiser.advertise_mdns(port);
        // Earlier banners stay recorded, so run 3 on port 8003 waits for a total of three.
        ASSERT_TRUE(records_->wait_for(BANNER_START, static_cast<std::size_t>(run))) << "run " << run;
        advertiser.stop_mdns();
        // Locked only after the stop, and released at the end of each pass before the next
        // registration needs it.
        std::lock_guard lock(script_.mutex);
        EXPECT_EQ(script_.destroyed, run) << "run " << run;
        EXPECT_EQ(script_.published.back().port, port);
    }
    EXPECT_EQ(records_->count(FAILED), 0u);
}

// No stop_mdns() here: leaving the block must withdraw the service by itself.
TEST_F(MdnsAdvertiser, DestructionWithdraws) {
    {
        mdns_advertiser advertiser(factory());
        advertiser.advertise_mdns(8000);
        ASSERT_TRUE(records_->wait_for(BANNER_START));
    }
    EXPECT_EQ(script_.created, 1);
    EXPECT_EQ(script_.destroyed, 1);
}

}  // namespace
}  // namespace bw::delivery
