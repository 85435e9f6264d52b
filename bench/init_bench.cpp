/*
 * Measures how long a newly connected screen waits for its INIT event, once with a short page
 * history and once with a long one. For each size it writes a fresh database directly through the
 * store, starts a server process on it and opens connections one after another. The number of open
 * pages is the same in both runs, so a difference between the figures comes from the stored
 * history.
 */
#include "bench/init_bench.h"

#include "bench/bench_stats.h"
#include "bench/server_process.h"
#include "server/store/schema.h"
#include "tests/support/ws_crowd.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace bw::bench {

namespace {

using clock_type = std::chrono::steady_clock;

void seed(const std::filesystem::path& dir, int stored, int open) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The file name has to match the one run_server_child puts into BELLWICK_DB, or the server
    // would not use the seeded pages.
    store::database db(dir / "bellwick.db");
    store::init_db(db);
    auto conn = db.get_db();
    SQLite::Transaction tx(conn);
    SQLite::Statement ins(conn, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, acknowledged_at) "
                                "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?), ?, NULL)");
    for (int i = 0; i < stored; ++i) {
        // Spreads the pages evenly over 90 days, oldest first: of 100 pages the first is 129600
        // minutes old and the last 1296. The product needs long long, as 100000 × 129600 does not
        // fit in 32 bits.
        const long long minutes_ago = static_cast<long long>(stored - i) * (90 * 24 * 60) / stored;
        ins.bind(1, 1 + i % 9);
        ins.bind(2, 1 + i % 6);
        ins.bind(3, "-" + std::to_string(minutes_ago) + " minutes");
        // The newest `open` rows stay unacknowledged; with 100 stored and 20 open those are rows
        // 80 to 99.
        ins.bind(4, i >= stored - open ? 0 : 1);
        ins.exec();
        ins.reset();
    }
    tx.commit();
}

// Connections opened one after another: the time from connect to INIT.
std::vector<double> init_times(std::uint16_t port, int connections) {
    std::atomic<bool> got{false};
    test::ws_crowd crowd(port, [&](std::size_t, std::string_view text) {
        if (text.find("\"event\":\"INIT\"") != std::string_view::npos) got = true;
    }, 1);
    std::vector<double> ms;
    for (int i = 0; i < connections; ++i) {
        // Cleared before connecting, because INIT can arrive before connect() returns.
        got = false;
        const auto t0 = clock_type::now();
        const auto index = crowd.connect();
        while (index && !got) std::this_thread::yield();
        ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t0).count());
        // Dropped before the next connect, so the single flag belongs to one connection at a time.
        if (index) crowd.leave_as(*index, test::ws_crowd::leave::drop);
    }
    return ms;
}

}  // namespace

int run_init(const std::filesystem::path& data_dir) {
    std::printf("init: 200 screens connecting one after another, 20 open pages\n");
    for (int stored : {100, 100000}) {
        const auto dir = data_dir / ("init-" + std::to_string(stored));
        seed(dir, stored, 20);
        server_process server(dir);
        if (!server.wait_until_serving()) {
            std::fprintf(stderr, "the server with %d stored pages did not start\n", stored);
            return 1;
        }
        init_times(server.port(), 20);  // warm up
        const auto ms = init_times(server.port(), 200);
        std::printf("  %6d stored pages: connect to INIT p50 %.2f ms, p99 %.2f ms\n", stored, percentile(ms, 0.5),
                    percentile(ms, 0.99));
        std::fflush(stdout);
        server.stop();
    }
    return 0;
}

}  // namespace bw::bench
