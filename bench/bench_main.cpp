// bellwick-bench: page fan-out latency to many screens, and the analytics
// summary over a full retention window. Loopback only.
//
//   bellwick-bench fanout [screens=500] [pages=50]
//   bellwick-bench analytics [pages=100000]
#include "tests/support/test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using bw::test::json;

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

int fanout(int screens, int pages) {
    bw::test::running_server server;
    std::vector<std::unique_ptr<bw::test::ws_client>> clients;
    for (int i = 0; i < screens; ++i) {
        clients.push_back(server.connect_ws());
        clients.back()->next_event("INIT");
    }
    std::vector<double> last_arrival_ms;
    for (int p = 0; p < pages; ++p) {
        const auto sent = steady_clock::now();
        const auto res = server.post("/pages", json{{"room_id", 1 + p % 9}, {"button_type_id", 1}});
        if (res.status != 201) {
            std::fprintf(stderr, "POST /pages answered %d\n", res.status);
            return 1;
        }
        double slowest = 0;
        for (auto& c : clients) {
            if (!c->next_event("PAGE", seconds(10))) {
                std::fprintf(stderr, "a screen missed a page\n");
                return 1;
            }
            slowest = std::max(slowest, duration<double, std::milli>(steady_clock::now() - sent).count());
        }
        last_arrival_ms.push_back(slowest);
    }
    std::printf("fanout: %d screens, %d pages; time until the last screen has the page: p50 %.2f ms, p99 %.2f ms\n",
                screens, pages, percentile(last_arrival_ms, 0.5), percentile(last_arrival_ms, 0.99));
    return 0;
}

int analytics(int pages) {
    bw::test::running_server server;
    {
        auto db = server.app().db.get_db();
        SQLite::Transaction tx(db);
        SQLite::Statement ins(db, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged, "
                                  "acknowledged_at) VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?), 1, "
                                  "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', ?))");
        for (int i = 0; i < pages; ++i) {
            const int minutes_ago = (i * 7919) % (90 * 24 * 60);
            ins.bind(1, 1 + i % 9);
            ins.bind(2, 1 + i % 6);
            ins.bind(3, "-" + std::to_string(minutes_ago) + " minutes");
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
    if (mode == "fanout") return fanout(argc > 2 ? std::stoi(argv[2]) : 500, argc > 3 ? std::stoi(argv[3]) : 50);
    if (mode == "analytics") return analytics(argc > 2 ? std::stoi(argv[2]) : 100000);
    std::fprintf(stderr, "usage: bellwick-bench fanout [screens] [pages] | analytics [pages]\n");
    return 2;
}
