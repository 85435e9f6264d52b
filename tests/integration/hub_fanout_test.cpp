// Broadcasts to many screens over several I/O threads: order, nothing lost,
// INIT first, coalesced registry events, the write queue behind a slow write.
#include "server/common/event_loop.h"
#include "server/hub/connection_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"
#include "tests/support/ws_crowd.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// What one screen of a crowd has seen. Written by its crowd thread under
// `mutex`; the counts are atomic so that a poll needs no lock.
struct screen_log {
    // It is mutable because the tests hold a log as const screen_log& and still have to lock it.
    mutable std::mutex mutex;
    std::vector<std::string> events;   // event names in arrival order
    std::vector<std::int64_t> values;  // page ids (PAGE) or counters (BULK)
    std::string last_devices;          // device ids of the newest DEVICES_UPDATE, sorted and joined
    // Raised with release only after the value was pushed. A test that reads 5000 here with
    // acquire therefore also sees the 5000 entries of `values`, even without taking the mutex.
    std::atomic<std::size_t> count{0}; // PAGE or BULK events seen
    std::atomic<std::size_t> updates{0};
    std::atomic<std::size_t> received{0}; // every event seen
};

// The set sorts the ids and drops duplicates, so two lists of the same devices compare equal
// whatever their order. A comma follows each id, also the last: tab-2 and tab-10 give
// "tab-10,tab-2,", and an empty list gives "".
std::string joined_device_ids(const json& devices) {
    std::set<std::string> ids;
    for (const auto& d : devices) ids.insert(d["device_id"].get<std::string>());
    std::string out;
    for (const auto& id : ids) out += id + ",";
    return out;
}

// Connects a crowd of WebSocket clients and files what each one receives in the log with the same
// index. The crowd calls back with an index and a text, seen() parses the text into that log, and
// the tests poll the atomic counters before they look at the vectors.
class crowd_of_screens {
public:
    // `screens_expected` fixes the number of logs for good, so connect at most that many. A
    // message for a higher index makes logs_.at() in seen() throw.
    crowd_of_screens(std::uint16_t port, std::size_t screens_expected)
        : logs_(screens_expected), crowd_(port, [this](std::size_t i, std::string_view text) { seen(i, text); }, 3) {}

    // Throws when the handshake gives no index, which ends the test at once instead of leaving it
    // to wait for a screen that does not exist.
    std::size_t connect() {
        auto index = crowd_.connect();
        if (!index) throw std::runtime_error("handshake failed");
        return *index;
    }
    ws_crowd& crowd() { return crowd_; }
    screen_log& log(std::size_t i) { return logs_[i]; }

private:
    // Runs on the crowd's threads. Parsing happens before the lock is taken, so a test that holds
    // the mutex delays only the recording.
    void seen(std::size_t i, std::string_view text) {
        const json m = json::parse(text);
        screen_log& l = logs_.at(i);
        std::lock_guard<std::mutex> guard(l.mutex);
        // A message without an event name is filed as "", so it still counts in `received` and
        // would show up as a wrong first event.
        const std::string event = m.value("event", "");
        l.events.push_back(event);
        if (event == "PAGE") l.values.push_back(m["page_id"].get<std::int64_t>());
        if (event == "BULK") l.values.push_back(m["n"].get<std::int64_t>());
        if (event == "PAGE" || event == "BULK") l.count.fetch_add(1, std::memory_order_release);
        if (event == "DEVICES_UPDATE") {
            l.last_devices = joined_device_ids(m["devices"]);
            l.updates.fetch_add(1, std::memory_order_release);
        }
        // Raised last, so a reader that sees 1 here finds the first event already in `events`.
        l.received.fetch_add(1, std::memory_order_release);
    }

    // Declared before crowd_, because members are built in order and destroyed in reverse: the
    // logs exist before a callback can come and outlive the crowd that makes the calls.
    std::deque<screen_log> logs_;
    ws_crowd crowd_;
};

std::string registry_device_ids(running_server& s) {
    json devices;
    // The registry is read on the server's loop, where it is changed. The local `devices` is used
    // right after, so this relies on on_loop returning only when the function has run.
    s.on_loop([&] { devices = s.app().manager.devices_update()["devices"]; });
    return joined_device_ids(devices);
}

// Counts the commas, one for each distinct id. Ids that contain a comma would be counted twice, so
// the tests use plain ones such as tab-17.
std::size_t registered(running_server& s) {
    const std::string ids = registry_device_ids(s);
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), ','));
}

// Eight threads post pages over HTTP while 200 screens listen. Size and strict order together
// prove the result: 5000 strictly rising page ids can hold neither a gap that was filled by a
// repeat nor a swapped pair.
TEST(HubFanout, ABurstOf5000PagesReachesEachOf200ScreensWholeAndInOrder) {
    running_server s;
    const std::size_t screens = 200;
    crowd_of_screens crowd(s.port(), screens);
    for (std::size_t i = 0; i < screens; ++i) crowd.connect();
    // Posting must not start earlier: a screen that joins after the first page would never reach
    // 5000 PAGE events.
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < screens; ++i)
            if (crowd.log(i).received.load(std::memory_order_acquire) == 0) return false;
        return true;
    }, 30s)) << "every screen has its INIT";

    const int pages = 5000;
    const int posters = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t)
        threads.emplace_back([&, t] {
            // Each poster takes every eighth page from its own number on: thread 3 posts 3, 11, 19
            // and so on, 625 pages each. No page is posted twice, and the threads compete for the
            // commit order.
            for (int p = t; p < pages; p += posters)
                if (s.post("/pages", json{{"room_id", 1 + p % 9}, {"button_type_id", 1 + p % 6}}).status != 201)
                    ++failures;
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0);

    const bool all_arrived = eventually([&] {
        for (std::size_t i = 0; i < screens; ++i)
            if (crowd.log(i).count.load(std::memory_order_acquire) < static_cast<std::size_t>(pages)) return false;
        return true;
    }, 120s, 50ms);
    ASSERT_TRUE(all_arrived);
    for (std::size_t i = 0; i < screens; ++i) {
        const screen_log& l = crowd.log(i);
        ASSERT_EQ(l.events.front(), "INIT") << "screen " << i;
        ASSERT_EQ(l.values.size(), static_cast<std::size_t>(pages)) << "screen " << i;
        for (std::size_t k = 1; k < l.values.size(); ++k)
            ASSERT_LT(l.values[k - 1], l.values[k]) << "screen " << i << " position " << k << ": commit order kept";
    }
    EXPECT_EQ(crowd.crowd().closed_by_server(), 0u) << "no screen was dropped";
    // Polled, because a screen can have read its last page a moment before the server has booked
    // those bytes as written.
    EXPECT_TRUE(eventually([&] { return s.app().manager.budget().queued() == 0; })) << "every queued byte accounted";
}

// Screens join while a thread broadcasts numbered messages. The number a screen sees first depends
// on when it joined, but from there on the numbers must follow without a gap, as in 37, 38, 39.
TEST(HubFanout, ScreensJoiningDuringBroadcastsGetInitFirstAndEverythingAfterIt) {
    running_server s;
    const std::size_t screens = 60;
    crowd_of_screens crowd(s.port(), screens);
    std::atomic<bool> stop{false};
    // Calls broadcast() from outside the loop on purpose. It is the single producer, so the order
    // of `n` is the order of the calls.
    std::thread producer([&] {
        for (int n = 0; !stop; ++n) {
            s.app().manager.broadcast(json{{"event", "BULK"}, {"n", n}});
            std::this_thread::sleep_for(200us);
        }
    });
    for (std::size_t i = 0; i < screens; ++i) crowd.connect();
    // A hundred numbers for each screen give the check for gaps something to work on, also for the
    // screen that joined last.
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < screens; ++i)
            if (crowd.log(i).count.load(std::memory_order_acquire) < 100) return false;
        return true;
    }, 60s));
    stop = true;
    producer.join();
    s.on_loop([] {});  // the last broadcasts have left the loop
    for (std::size_t i = 0; i < screens; ++i) {
        const screen_log& l = crowd.log(i);
        std::lock_guard<std::mutex> guard(l.mutex);  // the last broadcasts may still arrive
        EXPECT_EQ(l.events.front(), "INIT") << "screen " << i;
        for (std::size_t k = 1; k < l.values.size(); ++k)
            ASSERT_EQ(l.values[k], l.values[k - 1] + 1) << "screen " << i << ": nothing skipped after joining";
    }
}

// Registers 100 devices, lets 60 of them leave in three ways, and compares the last list the
// clients got with the registry. Updates in between may be merged, so only the final state is
// compared, never the number of steps to it.
TEST(HubFanout, RegistryEventsCoalesceAndEndOnTheRegistrysState) {
    running_server s;
    const std::size_t screens = 100;
    crowd_of_screens crowd(s.port(), screens);
    auto admin = s.connect_ws("/ws/admin_stats?key=" + s.admin_key());
    for (std::size_t i = 0; i < screens; ++i) crowd.connect();
    for (std::size_t i = 0; i < screens; ++i)
        crowd.crowd().send(i, json{{"event", "REGISTER"}, {"device_id", "tab-" + std::to_string(i)}}.dump());
    // `expected` is taken once by the caller, so the registry must have settled before the call;
    // otherwise the screens would be compared with a list that is already old.
    const auto everyone_sees = [&](const std::vector<std::size_t>& who, const std::string& expected) {
        return eventually([&] {
            for (std::size_t i : who) {
                const screen_log& l = crowd.log(i);
                std::lock_guard<std::mutex> guard(l.mutex);
                // The count is checked too because an empty log and an empty registry both give
                // "", which would pass before any update came.
                if (l.updates.load() == 0 || l.last_devices != expected) return false;
            }
            return true;
        }, 60s);
    };
    std::vector<std::size_t> all(screens);
    for (std::size_t i = 0; i < screens; ++i) all[i] = i;
    ASSERT_TRUE(eventually([&] { return registered(s) == screens; }, 30s));
    EXPECT_TRUE(everyone_sees(all, registry_device_ids(s))) << "the last update lists every device";

    std::vector<std::size_t> staying;
    for (std::size_t i = 0; i < screens; ++i) {
        // The remainder by 5 spreads the kinds of leaving over the crowd: 0, 1 and 2 give 20
        // screens each, and the remainders 3 and 4 are the 40 that stay.
        if (i % 5 == 0) crowd.crowd().leave_as(i, ws_crowd::leave::clean);
        else if (i % 5 == 1) crowd.crowd().leave_as(i, ws_crowd::leave::drop);
        else if (i % 5 == 2) crowd.crowd().leave_as(i, ws_crowd::leave::reset);
        else staying.push_back(i);
    }
    ASSERT_TRUE(eventually([&] { return registered(s) == staying.size(); }, 30s));
    EXPECT_TRUE(everyone_sees(staying, registry_device_ids(s))) << "and after 60 left, the 40 that stayed";
    for (std::size_t i : staying)
        EXPECT_LT(crowd.log(i).updates.load(), 160u) << "160 registry changes coalesce into fewer updates";

    // Reads until the stream has been quiet for two seconds and keeps the newest message, since
    // the earlier ones show states in between.
    std::optional<json> stats;
    while (auto m = admin->next_event("DEVICE_STATS", 2s)) stats = m;
    ASSERT_TRUE(stats);
    std::size_t clients = 0;
    s.on_loop([&] { clients = s.app().manager.clients().size(); });
    EXPECT_EQ((*stats)["devices"].size(), clients) << "administrators end on the registry too";
    EXPECT_EQ(crowd.crowd().closed_by_server(), 0u);
}

// Four messages of over 1 MiB go to a client that does not read, then one that asks to go first
// and one that does not. The place of FIRST among the later big frames depends on how far the
// kernel got, so only its limits are checked: not at the front, and before AFTER.
TEST(HubFanout, FirstMessageGoesBehindAFramePartlyWrittenToASlowReader) {
    running_server s;
    namespace net = boost::asio;
    net::io_context io;
    boost::beast::websocket::stream<net::ip::tcp::socket> slow(io);
    slow.next_layer().open(net::ip::tcp::v4());
    slow.next_layer().set_option(net::socket_base::receive_buffer_size(4096));
    net::connect(slow.next_layer(), std::vector{net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), s.port())});
    slow.handshake("127.0.0.1", "/ws");
    // A BIG text is 1,048,576 pad characters and a little JSON around them, well within this
    // limit.
    slow.read_message_max(8 * 1024 * 1024);
    boost::beast::flat_buffer buffer;
    slow.read(buffer);
    ASSERT_NE(boost::beast::buffers_to_string(buffer.data()).find("\"INIT\""), std::string::npos);

    // More than the socket buffers take: the kernel stops in the middle of a
    // frame and the rest waits. A message asked to go first now may go only
    // ahead of the frames not started, never into the one partly written.
    const std::string big(1024 * 1024, 'b');
    const int bigs = 4;
    s.on_loop([&] {
        // Entry 0 is the slow client, the only connection in this test.
        for (int i = 0; i < bigs; ++i)
            s.app().manager.clients().at(0)->ws->send(hub::serialise(json{{"event", "BIG"}, {"n", i}, {"pad", big}}));
    });
    auto& budget = s.app().manager.budget();
    ASSERT_TRUE(eventually([&] { return budget.queued() > 0 && budget.queued() <= 64 * 1024; }))
        << "the writes stopped with bytes waiting";
    // Both are queued in one turn of the loop, so nothing else done on the loop can come between
    // them.
    s.on_loop([&] {
        const auto& link = s.app().manager.clients().at(0)->ws;
        link->send_first(hub::serialise(json{{"event", "FIRST"}}));
        link->send(hub::serialise(json{{"event", "AFTER"}}));
    });
    std::this_thread::sleep_for(200ms);  // the reader stays slow while the frames are queued
    std::vector<std::string> seen;
    int next_big = 0;
    slow.next_layer().set_option(net::socket_base::receive_buffer_size(1024 * 1024));
    // Six messages end the loop: the four big ones, FIRST and AFTER.
    while (seen.size() < bigs + 2) {
        buffer.clear();
        slow.read(buffer);
        const json m = json::parse(boost::beast::buffers_to_string(buffer.data()));
        seen.push_back(m["event"]);
        // Only the big messages carry `n` and `pad`; next_big moves for them alone, so FIRST may
        // stand between two of them.
        if (m["event"] != "BIG") continue;
        EXPECT_EQ(m["n"], next_big++) << "order kept";
        EXPECT_EQ(m["pad"].get<std::string>().size(), big.size()) << "every frame whole";
    }
    EXPECT_EQ(seen.back(), "AFTER");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "FIRST"), 1);
    EXPECT_NE(seen.front(), "FIRST") << "the first big frame had started";
    // The next message after this PING must be its PONG. A frame sent a second time would be read
    // here instead.
    slow.write(net::buffer(std::string(R"({"event":"PING"})")));
    buffer.clear();
    slow.read(buffer);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), R"({"event":"PONG"})") << "nothing sent twice";
    EXPECT_TRUE(eventually([&] { return s.app().manager.budget().queued() == 0; })) << "queued bytes back to zero";
}

}  // namespace
}  // namespace bw::test
