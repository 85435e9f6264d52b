// bellwick-bench: page fan-out to many screens, INIT with a long history, a
// soak of a working day, and the analytics summary over a full retention
// window. Loopback only.
//
//   bellwick-bench fanout [screens=500] [pages=2000] [in_flight=8]
//   bellwick-bench init
//   bellwick-bench soak [--minutes 12]
//   bellwick-bench analytics [pages=100000]
#include "bench/bench_stats.h"
#include "bench/fanout_bench.h"
#include "bench/init_bench.h"
#include "bench/server_process.h"
#include "bench/soak_bench.h"
#include "tests/support/test_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using bw::test::json;

using bw::bench::percentile;

// The process id in the name keeps two runs at the same time out of each other's files, since main
// removes the whole directory at the end.
std::filesystem::path scratch_dir(const std::string& mode) {
    return std::filesystem::temp_directory_path() / ("bellwick-bench-" + mode + "-" + std::to_string(::getpid()));
}

std::size_t arg(int argc, char** argv, int at, std::size_t fallback) {
    return argc > at ? static_cast<std::size_t>(std::stoul(argv[at])) : fallback;
}

int analytics(int pages) {
    bw::test::running_server server;
    {
        // The block ends the transaction and gives up the connection before the first timed
        // request.
        auto db = server.app().db.get_db();
        // One transaction around all the inserts; without it SQLite would commit each row by
        // itself.
        SQLite::Transaction tx(db);
        SQLite::Statement ins(db, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, "
                                  "acknowledged_at) VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?), 1, "
                                  "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?))");
        for (int i = 0; i < pages; ++i) {
            // 7919 is prime and shares no factor with the 129600 minutes of 90 days, so the
            // default 100000 pages all get different minutes in scattered order. Page 17 gives
            // 134623 % 129600 = 5023 minutes ago.
            const int minutes_ago = (i * 7919) % (90 * 24 * 60);
            ins.bind(1, 1 + i % 9);
            ins.bind(2, 1 + i % 6);
            ins.bind(3, "-" + std::to_string(minutes_ago) + " minutes");
            // Acknowledged two minutes after it was raised; the lower bound of 0 keeps a page
            // raised a minute ago from being acknowledged in the future.
            ins.bind(4, "-" + std::to_string(std::max(0, minutes_ago - 2)) + " minutes");
            ins.exec();
            ins.reset();
        }
        tx.commit();
    }
    std::vector<double> ms;
    for (int run = 0; run < 5; ++run) {
        const auto start = steady_clock::now();
        const auto res = server.get("/analytics/summary");
        ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        if (res.status != 200) {
            std::fprintf(stderr, "GET /analytics/summary answered %d\n", res.status);
            return 1;
        }
    }
    std::printf("analytics: %d pages; summary p50 %.1f ms, max %.1f ms\n", pages, percentile(ms, 0.5),
                *std::max_element(ms.begin(), ms.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "fanout";
    // Must come before anything else: the child ends in _exit and so never reaches the removal of
    // the scratch directory below.
    if (mode == bw::bench::SERVER_CHILD_MODE && argc == 4)
        bw::bench::run_server_child(argv[2], static_cast<std::uint16_t>(std::stoul(argv[3])));
    const auto dir = scratch_dir(mode);
    // Stays 2 when the mode is unknown and only the usage text is printed.
    int status = 2;
    if (mode == "fanout") {
        status = bw::bench::run_fanout({.screens = arg(argc, argv, 2, 500),
                                        .pages = arg(argc, argv, 3, 2000),
                                        .in_flight = arg(argc, argv, 4, 8),
                                        .data_dir = dir});
    } else if (mode == "init") {
        status = bw::bench::run_init(dir);
    } else if (mode == "soak") {
        const int minutes = argc > 3 && std::string(argv[2]) == "--minutes" ? std::stoi(argv[3]) : 12;
        status = bw::bench::run_soak({.minutes = minutes, .data_dir = dir});
    } else if (mode == "analytics") {
        status = analytics(static_cast<int>(arg(argc, argv, 2, 100000)));
    } else {
        std::fprintf(stderr, "usage: bellwick-bench fanout [screens] [pages] [in_flight] | init | soak [--minutes N] | "
                             "analytics [pages]\n");
    }
    // The overload with an error code does not throw, so a failed clean-up leaves the benchmark's
    // own status as it was.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
