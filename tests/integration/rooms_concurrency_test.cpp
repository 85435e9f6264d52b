// Room configuration under concurrent writers: parallel HTTP creates and a
// writer on another connection never break the limit or the unique names, and
// screens receive the events of parallel writes in commit order.
#include "tests/integration/paging_test_support.h"

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace bw::test {
namespace {

/// A busy handler that tells when its connection first finds the database
/// locked by another writer, then keeps retrying like the busy timeout.
struct lock_wait_probe {
    std::promise<void> reached;
    bool signalled = false;

    static int on_busy(void* state, int attempts) {
        auto* probe = static_cast<lock_wait_probe*>(state);
        if (!probe->signalled) {
            probe->signalled = true;
            probe->reached.set_value();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return attempts < 5000 ? 1 : 0;
    }
};

class RoomsConcurrency : public PagingTest {
protected:
    /// Runs `set` on as many connections as the database keeps idle, all lent at once.
    void set_on_every_connection(const std::function<void(sqlite3*)>& set) {
        std::vector<store::pooled_connection> lent;
        for (int i = 0; i < 16; ++i) lent.push_back(srv().app().db.get_db());
        for (auto& c : lent) set(c.getHandle());
    }
    /// Sends every body to POST /rooms at once; the statuses and details.
    std::vector<std::pair<int, std::string>> create_all_at_once(const std::vector<json>& bodies) {
        const auto headers = admin();
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::future<http_result>> pending;
        for (const auto& body : bodies)
            pending.push_back(std::async(std::launch::async, [&, body] {
                start.wait();
                return srv().post("/rooms", body, headers);
            }));
        go.set_value();
        std::vector<std::pair<int, std::string>> results;
        for (auto& p : pending) {
            const auto res = p.get();
            results.emplace_back(res.status, res.status == 201 ? "" : res.json_body()["detail"].get<std::string>());
        }
        return results;
    }
    std::size_t active_rooms() { return rows("SELECT id FROM rooms WHERE active = 1").size(); }
};

TEST_F(RoomsConcurrency, ParallelCreatesNeverPassTwelveActiveRooms) {
    std::vector<json> bodies;
    for (int i = 0; i < 24; ++i) bodies.push_back({{"name", "Parallel " + std::to_string(i)}});
    const auto results = create_all_at_once(bodies);
    int created = 0;
    for (const auto& [status, detail] : results) {
        if (status == 201) ++created;
        else EXPECT_EQ(detail, "Maximum 12 rooms reached");
    }
    EXPECT_EQ(created, 3);
    EXPECT_EQ(active_rooms(), 12u);
}

TEST_F(RoomsConcurrency, ParallelCreatesOfOneNameInAnyCaseMakeOneRoom) {
    std::vector<json> bodies;
    for (int i = 0; i < 16; ++i) bodies.push_back({{"name", i % 2 ? "Recovery" : "RECOVERY"}});
    const auto results = create_all_at_once(bodies);
    int created = 0;
    for (const auto& [status, detail] : results) {
        if (status == 201) ++created;
        else EXPECT_EQ(detail, "Room name already exists");
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(rows("SELECT id FROM rooms WHERE lower(name) = 'recovery'").size(), 1u);
}

TEST_F(RoomsConcurrency, ParallelReactivationsOfOneRemovedRoomAnswerOnceWithItsId) {
    ASSERT_EQ(srv().del("/rooms/7", admin()).status, 204);
    const auto results = create_all_at_once(std::vector<json>(8, json{{"name", "front desk"}}));
    int created = 0;
    for (const auto& [status, detail] : results) {
        if (status == 201) ++created;
        else EXPECT_EQ(detail, "Room name already exists");
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(room(7)["active"], 1);
    EXPECT_EQ(rows("SELECT id FROM rooms").size(), 9u);
}

TEST_F(RoomsConcurrency, TheLimitHoldsAgainstAWriterOnAnotherConnection) {
    // Another process fills the grid inside its own write transaction while a
    // creation arrives: the creation must count the committed rows, not the
    // rows it saw before the other writer finished.
    auto other = srv().app().db.get_db();
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO rooms (name) VALUES ('Outside 1'), ('Outside 2'), ('Outside 3')");
    lock_wait_probe probe;
    // The creation may be lent any idle connection (background readers such
    // as the escalation check borrow them too): every one gets the probe.
    set_on_every_connection([&](sqlite3* db) { sqlite3_busy_handler(db, lock_wait_probe::on_busy, &probe); });
    auto pending = std::async(std::launch::async, [&] { return srv().post("/rooms", {{"name", "Late"}}, admin()); });
    ASSERT_EQ(probe.reached.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the creation never waited for the other writer";
    other.exec("COMMIT");
    const auto res = pending.get();
    set_on_every_connection([](sqlite3* db) { sqlite3_busy_timeout(db, 5000); });
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.json_body()["detail"], "Maximum 12 rooms reached");
    EXPECT_EQ(active_rooms(), 12u);
}

TEST_F(RoomsConcurrency, ScreensSeeWritesInCommitOrderWithTimesThatNeverGoBack) {
    // Screens match a page to its tile by room name, so a PAGE that overtakes
    // the rename committed before it names a room the screen no longer has.
    // Page ids follow commit order, and with the clock running the times that
    // screens are sent must follow it too (a status timer must never go back).
    constexpr int ROUNDS = 150;
    auto ws = screen();
    const auto headers = admin();
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::atomic<bool> writing = true;
    auto ticker = std::async(std::launch::async, [&] {
        while (writing) {
            srv().clock().advance(std::chrono::microseconds(1));
            std::this_thread::yield();
        }
    });
    const auto repeat = [&](std::function<void(int)> write) {
        return std::async(std::launch::async, [&, write] {
            start.wait();
            for (int i = 0; i < ROUNDS; ++i) write(i);
        });
    };
    std::vector<std::future<void>> writers;
    writers.push_back(repeat([&](int i) { srv().put("/rooms/3", {{"name", "Op 3 r" + std::to_string(i)}}, headers); }));
    writers.push_back(repeat([&](int) { srv().post("/pages", {{"room_id", 3}, {"button_type_id", 1}}); }));
    writers.push_back(repeat([&](int) { srv().post("/pages/broadcast-all", {{"button_type_id", 2}}); }));
    writers.push_back(repeat([&](int) { srv().put("/rooms/4/status", {{"status", "checkout"}}); }));
    writers.push_back(repeat([&](int) { srv().put("/rooms/4/status", {{"status", "available"}}); }));
    go.set_value();
    for (auto& w : writers) w.get();
    writing = false;
    ticker.get();

    std::string name = "Op 3";
    std::int64_t last_page_id = 0;
    std::string last_page_time, last_status_since;
    const auto check_page = [&](const json& page, int n) {
        EXPECT_GT(page["page_id"].get<std::int64_t>(), last_page_id) << "event " << n;
        EXPECT_GE(page["timestamp"].get<std::string>(), last_page_time) << "event " << n;
        last_page_id = page["page_id"].get<std::int64_t>();
        last_page_time = page["timestamp"].get<std::string>();
        if (page["room"].get<std::string>().starts_with("Op 3")) {
            EXPECT_EQ(page["room"], name) << "event " << n;
        }
    };
    for (int n = 0; n < 5 * ROUNDS; ++n) {
        const auto event = ws->next_json();
        ASSERT_TRUE(event) << "event " << n;
        const std::string kind = (*event)["event"];
        if (kind == "CONFIG_UPDATE") {
            name = (*event)["data"]["name"];
        } else if (kind == "ROOM_STATUS") {
            EXPECT_GE((*event)["status_since"].get<std::string>(), last_status_since) << "event " << n;
            last_status_since = (*event)["status_since"];
        } else if (kind == "PAGE") {
            check_page(*event, n);
        } else {
            ASSERT_EQ(kind, "BROADCAST_ALL") << "event " << n;
            for (const auto& page : (*event)["pages"]) check_page(page, n);
        }
    }
    EXPECT_EQ(room(4)["status_since"], last_status_since);
}

}  // namespace
}  // namespace bw::test
