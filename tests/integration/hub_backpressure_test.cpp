// Screens that stop reading: writers wait for them without holding a worker
// or the write lock, reads never wait, and a screen whose writes make no
// progress is dropped after the write-stall time.
#include "server/hub/connection_manager.h"
#include "tests/support/stalled_screen.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_crowd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The PAGE ids each reading screen has received, in arrival order.
class reading_screens {
public:
    reading_screens(std::uint16_t port, std::size_t n)
        : pages_(n), crowd_(port, [this](std::size_t i, std::string_view text) { seen(i, text); }, 2) {
        for (std::size_t i = 0; i < n; ++i)
            if (!crowd_.connect()) throw std::runtime_error("handshake failed");
    }
    std::vector<std::int64_t> pages(std::size_t i) {
        std::lock_guard lock(mutex_);
        return pages_.at(i);
    }
    std::size_t size() const { return pages_.size(); }
    std::size_t closed_by_server() const { return crowd_.closed_by_server(); }

private:
    void seen(std::size_t i, std::string_view text) {
        if (text.find("\"PAGE\"") == std::string_view::npos) return;
        const json m = json::parse(text);
        if (m.value("event", "") != "PAGE") return;
        std::lock_guard lock(mutex_);
        pages_.at(i).push_back(m["page_id"].get<std::int64_t>());
    }

    std::mutex mutex_;
    std::deque<std::vector<std::int64_t>> pages_;
    ws_crowd crowd_;
};

std::size_t connections(running_server& s) {
    std::size_t n = 0;
    s.on_loop([&] { n = s.app().manager.clients().size(); });
    return n;
}

// One administrator broadcast of about `bytes` to every screen.
void relay_bulk(running_server& s, std::size_t bytes) {
    const json bulk{{"event", "BULK"}, {"pad", std::string(bytes, 'x')}};
    ASSERT_EQ(s.post("/broadcast", bulk, s.admin_headers()).status, 200);
}

TEST(HubBackpressure, StalledScreensHoldBackWritersButNeverReadsAndTheBudgetEmptiesOnceTheyAreGone) {
    // Neither closing rule may spare the test its stalled screens meanwhile, and
    // waiting writes never look again by themselves: only the budget's room wakes them.
    running_server srv({.write_stall = 120s, .max_queued_bytes = 256 * 1024 * 1024, .write_recheck = 1h});
    reading_screens readers(srv.port(), 50);
    std::vector<std::unique_ptr<stalled_screen>> stalled;
    for (int i = 0; i < 5; ++i) {
        stalled.push_back(std::make_unique<stalled_screen>(srv.port(), "stalled-" + std::to_string(i)));
        ASSERT_TRUE(stalled.back()->connected());
    }
    ASSERT_TRUE(eventually([&] { return connections(srv) == 55; }));

    // More than the kernel buffers of a stalled screen hold: the rest waits in its queue.
    auto& budget = srv.app().manager.budget();
    for (int i = 0; i < 16; ++i) relay_bulk(srv, 512 * 1024);
    ASSERT_TRUE(eventually([&] { return budget.full(); })) << "5 stalled screens fill the send budget";

    std::atomic<int> answered{0};
    std::vector<int> statuses(8, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            statuses[i] = srv.post("/pages", json{{"room_id", 1}, {"button_type_id", 1}}).status;
            ++answered;
        });

    // Reads and the health check keep their workers while the writers wait.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(srv.get("/rooms").status, 200);
        EXPECT_EQ(srv.get("/health").status, 200);
    }
    EXPECT_EQ(answered.load(), 0) << "a page was answered while the screens were far behind";
    EXPECT_TRUE(budget.full());

    stalled.clear();
    ASSERT_TRUE(eventually([&] { return connections(srv) == 50; }, 20s)) << "the stalled screens were not dropped";
    EXPECT_TRUE(eventually([&] { return budget.queued() == 0; })) << "their backlog stayed counted";
    EXPECT_TRUE(eventually([&] { return answered.load() == 8; }, 10s)) << "the writers were not woken once there was room";
    for (auto& w : writers) w.join();
    for (int status : statuses) EXPECT_EQ(status, 201);

    // Every reader got all eight pages, in the order they were committed.
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (readers.pages(i).size() < 8) return false;
        return true;
    }));
    const auto first = readers.pages(0);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    for (std::size_t i = 1; i < readers.size(); ++i) EXPECT_EQ(readers.pages(i), first) << "screen " << i;
    EXPECT_EQ(readers.closed_by_server(), 0u);
}

TEST(HubBackpressure, AScreenWhoseWritesMakeNoProgressIsDroppedAfterTheWriteStallTime) {
    running_server srv({.write_stall = 300ms});
    stalled_screen stalled(srv.port(), "stalled");
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(eventually([&] { return connections(srv) == 1; }));

    // More than the kernel buffers hold, far less than the backlog limit.
    for (int i = 0; i < 12; ++i) relay_bulk(srv, 512 * 1024);
    EXPECT_TRUE(eventually([&] { return connections(srv) == 0; }, 10s)) << "the stalled screen was kept";
    EXPECT_FALSE(srv.log_contains("bytes waiting")) << "closed by its backlog, not by the write stall";
    EXPECT_TRUE(eventually([&] { return srv.app().manager.budget().queued() == 0; }));
}

}  // namespace
}  // namespace bw::test
