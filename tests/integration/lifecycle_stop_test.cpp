// Any order of start and stop ends cleanly: a stop before run(), or while the
// startup sequence is in any of its stages, ends run() without serving.
#include "server/app/app.h"
#include "server/config/logging.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// An application in a temporary folder whose log is captured.
class LifecycleStop : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep folders apart when several tests or test binaries run
        // at the same time.
        dir = std::filesystem::temp_directory_path() /
              ("bw-stop-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        logging::setup(dir);
        // The sink writes into `captured`, so the log() checks see whatever is logged from here
        // on, including while make_app() builds the application.
        sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(captured);
        logging::add_capture_sink(sink);
        app = make_app();
    }
    // Every call resolves to the same database path under `dir`, so a second application in one
    // test starts from the file the first one used.
    std::unique_ptr<application> make_app() const {
        const auto cfg = config::resolve_server_config({{"BELLWICK_DB", (dir / "bellwick.db").string()}}, {}, dir,
                                                       dir, BELLWICK_TEST_SOURCE_DIR);
        application_options options;
        options.advertise = false;
        options.load_plugins = false;
        return std::make_unique<application>(cfg, system_clock_instance(), options);
    }
    void TearDown() override {
        // The application goes first, while its log sink and the folder holding its database still
        // exist.
        app.reset();
        logging::remove_capture_sink(sink);
        std::filesystem::remove_all(dir);
    }

    // Runs `server` on its own thread; fails the whole test binary rather than hang.
    void run_to_end(paging_server& server, bool& served) {
        auto finished = std::async(std::launch::async, [&] { server.run([&](std::uint16_t) { served = true; }); });
        if (finished.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "run() did not return after stop()";
            // Returning here would hang after all: the destructor of a future from std::async
            // waits for its task. _Exit ends the process without running destructors or TearDown,
            // so the temporary folder stays behind.
            std::_Exit(1);
        }
        // Rethrows anything run() threw, so an exception fails the test instead of being lost.
        finished.get();
    }

    std::string log() const { return captured.str(); }

    std::filesystem::path dir;
    // Declared before `sink` and `app` so that it is destroyed after them; the sink keeps only a
    // reference to this stream.
    std::ostringstream captured;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
    std::unique_ptr<application> app;
};

TEST_F(LifecycleStop, StopBeforeRunEndsRunAtOnceWithoutStarting) {
    // Port 0 lets the system pick a free port, so tests do not compete for a fixed one.
    paging_server server(*app, "127.0.0.1", 0);
    server.stop();
    bool served = false;
    run_to_end(server, served);
    EXPECT_FALSE(served);
    EXPECT_EQ(log().find("lifespan:"), std::string::npos) << log();
    EXPECT_EQ(app->context().manager.loop(), nullptr);
}

TEST_F(LifecycleStop, AStopInEachStartupStageEndsTheRunAndStopsWhatHadBegun) {
    // The heartbeat is expected in the log only when the stop comes at liveness or later.
    static const struct {
        stage at;
        bool heartbeat_started;
    } cases[] = {{stage::key_provisioning, false},
                 {stage::advertisement, false},
                 {stage::liveness, true},
                 {stage::integrations, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.at));
        // Empties the log of the previous case; otherwise its "HeartbeatManager started" line
        // could satisfy or break this case's checks.
        captured.str("");
        app = make_app();
        // The service has to be registered before the server exists, so its start hook reaches the
        // server through this pointer, which is set before run_to_end().
        paging_server* running = nullptr;
        bool stopped_service = false;
        app->services().add(c.at, {"stopper", [&](app_context&, event_loop&) { running->stop(); },
                                   [&] { stopped_service = true; }});
        paging_server server(*app, "127.0.0.1", 0);
        running = &server;
        bool served = false;
        run_to_end(server, served);
        EXPECT_FALSE(served);
        EXPECT_EQ(log().find("lifespan: startup complete"), std::string::npos) << log();
        EXPECT_EQ(log().find("daily DB cleanup task scheduled"), std::string::npos) << log();
        EXPECT_EQ(log().find("HeartbeatManager started") != std::string::npos, c.heartbeat_started) << log();
        // A stop during key provisioning is expected to call no stop hook and log no shutdown; the
        // three later stages expect both.
        const bool stage_with_stop = c.at != stage::key_provisioning;
        EXPECT_EQ(stopped_service, stage_with_stop) << "a begun stage is stopped";
        EXPECT_EQ(log().find("lifespan: shutdown starting") != std::string::npos, stage_with_stop) << log();
        EXPECT_EQ(app->context().manager.loop(), nullptr) << "the run's loop is gone";
    }
}

TEST_F(LifecycleStop, AStopRacingTheStartFromAnotherThreadAlwaysEnds) {
    for (int i = 0; i < 20; ++i) {
        paging_server server(*app, "127.0.0.1", 0);
        std::thread stopper([&server, i] {
            // The delay grows from 0 to 4750 microseconds (19 * 250), moving the stop across
            // different points of the start. Either outcome is allowed, so `served` is not
            // checked.
            std::this_thread::sleep_for(std::chrono::microseconds(i * 250));
            server.stop();
        });
        bool served = false;
        run_to_end(server, served);
        // The thread holds a reference to `server`, so it must finish before this pass destroys
        // it.
        stopper.join();
    }
    EXPECT_EQ(app->context().manager.loop(), nullptr);
}

TEST_F(LifecycleStop, AServerStoppedAfterServingCanBeFollowedByAnotherRun) {
    for (int i = 0; i < 2; ++i) {
        paging_server server(*app, "127.0.0.1", 0);
        // A promise takes a value only once, so each run gets its own; waiting on it holds the
        // request back until the server reports its port.
        std::promise<std::uint16_t> ready;
        std::thread loop([&] { server.run([&](std::uint16_t port) { ready.set_value(port); }); });
        const auto port = ready.get_future().get();
        EXPECT_EQ(http_request(port, "GET", "/health").status, 200);
        server.stop();
        loop.join();
        EXPECT_EQ(app->context().manager.loop(), nullptr);
    }
}

}  // namespace
}  // namespace bw::test
