/*
 * Runs a server child process under steady load for a set number of minutes, then checks what each
 * long-lived screen received. One thread raises pages, a second acknowledges them from a shared
 * queue and a third makes visitors come and go, while the calling thread samples the server's
 * memory, descriptors and threads. The crowd's callback writes deliveries into per-screen records,
 * which are compared with the counts of successful requests once the threads have been joined. The
 * server is stopped before its database is checked.
 */
#include "bench/soak_bench.h"

#include "bench/bench_stats.h"
#include "bench/server_process.h"
#include "tests/support/ws_crowd.h"

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace bw::bench {

namespace {

using json = nlohmann::ordered_json;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The PAGE and ACK deliveries one persistent screen saw, in order.
struct screen_record {
    std::mutex mutex;
    std::vector<std::int64_t> sequence;  // page id for PAGE, minus page id for ACK
};

// Reads the number right after the first `key` in `text`, or gives 0 when the key is absent. The
// key includes its colon and must match exactly: "page_id":42 gives 42, but a space before the
// colon would prevent the match.
std::int64_t int_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    return at == std::string_view::npos ? 0 : std::strtoll(text.data() + at + key.size(), nullptr, 10);
}

struct sample {
    double minute;
    std::size_t rss_kb, fds, threads, registry;
};

}  // namespace

int run_soak(const soak_options& o) {
    server_process server(o.data_dir);
    if (!server.wait_until_serving()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const std::size_t persistent = 100;
    // Slot i belongs to crowd member i, so the persistent screens have to connect before any
    // visitor does.
    std::deque<screen_record> records(persistent);
    static const std::string pong = R"({"event":"PONG"})";
    // The callback is written before the crowd exists, so it replies through this pointer, which
    // is set before the first connection is made.
    test::ws_crowd* screens = nullptr;
    test::ws_crowd crowd(
        server.port(),
        [&](std::size_t i, std::string_view text) {
            // Screens answer the heartbeat, as the web client does: a silent one is closed after 10 minutes.
            if (text.find("\"event\":\"PING\"") != std::string_view::npos) screens->send(i, pong);
            if (i >= persistent) return;
            const bool page = text.find("\"event\":\"PAGE\"") != std::string_view::npos;
            const bool ack = !page && text.find("\"event\":\"ACK\"") != std::string_view::npos;
            if (!page && !ack) return;
            const std::int64_t id = int_after(text, "\"page_id\":");
            std::lock_guard lock(records[i].mutex);
            // The sign keeps the two kinds apart: page 42 is stored as 42 and its acknowledgement
            // as -42, so the pair is no duplicate.
            records[i].sequence.push_back(page ? id : -id);
        },
        2);
    screens = &crowd;
    for (std::size_t i = 0; i < persistent; ++i) {
        crowd.connect();
        crowd.send(i, json{{"event", "REGISTER"}, {"device_id", "screen-" + std::to_string(i)}}.dump());
    }
    // Gives the registrations time to be processed; a page raised before a screen is registered
    // could count as lost for it.
    std::this_thread::sleep_for(2s);

    const auto start = clock_type::now();
    const auto end = start + std::chrono::minutes(o.minutes);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> pages{0}, acks{0}, failures{0};

    // A page every 100 ms, each acknowledged 2 s later.
    std::mutex ack_mutex;
    std::deque<std::pair<clock_type::time_point, std::int64_t>> to_ack;
    std::thread pager([&] {
        http_connection http(server.port());
        auto next = clock_type::now();
        for (int p = 0; clock_type::now() < end; ++p) {
            std::string answer;
            // Rooms cycle through 1 to 9 and button types through 1 to 6: p = 10 gives room 2 and
            // button type 5.
            if (http.request("POST", "/pages", json{{"room_id", 1 + p % 9}, {"button_type_id", 1 + p % 6}}.dump(),
                             answer) == 201) {
                ++pages;
                std::lock_guard lock(ack_mutex);
                // Entries fall due 2 s after they are added, so the front is the earliest and the
                // acker need look no further.
                to_ack.emplace_back(clock_type::now() + 2s, int_after(answer, "\"page_id\":"));
            } else {
                ++failures;
            }
            // Stepping from the planned time, not from now, keeps the rate: after a request of 250
            // ms the next ones follow without a pause until the plan is caught up.
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::thread acker([&] {
        http_connection http(server.port());
        for (;;) {
            // The id is copied out under the lock and the request sent after releasing it, so a
            // slow answer does not hold up the pager.
            std::optional<std::int64_t> id;
            {
                std::lock_guard lock(ack_mutex);
                if (!to_ack.empty() && to_ack.front().first <= clock_type::now()) {
                    id = to_ack.front().second;
                    to_ack.pop_front();
                } else if (to_ack.empty() && done) {
                    // Ends only with an empty queue, so pages still waiting for their 2 s are
                    // acknowledged first.
                    return;
                }
            }
            if (!id) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            std::string answer;
            if (http.request("POST", "/pages/" + std::to_string(*id) + "/acknowledge", "", answer) == 200) ++acks;
            else ++failures;
        }
    });
    // Five screens come and five go every second, leaving in turn by a clean
    // close, a dropped socket and a reset.
    std::thread churn([&] {
        std::vector<std::size_t> previous;
        int kind = 0;
        auto next = clock_type::now();
        while (clock_type::now() < end) {
            // `kind` runs on from one second to the next: five visitors leave as 0, 1, 2, 0, 1 and
            // the following five as 2, 0, 1, 2, 0.
            for (std::size_t i : previous)
                crowd.leave_as(i, static_cast<test::ws_crowd::leave>(kind++ % 3));
            previous.clear();
            for (int k = 0; k < 5; ++k)
                if (auto i = crowd.connect()) {
                    crowd.send(*i, json{{"event", "REGISTER"}, {"device_id", "visitor-" + std::to_string(*i)}}.dump());
                    previous.push_back(*i);
                }
            next += 1s;
            std::this_thread::sleep_until(next);
        }
        for (std::size_t i : previous) crowd.leave_as(i, test::ws_crowd::leave::clean);
    });

    std::vector<sample> samples;
    std::printf("soak: %d minutes, %zu screens throughout, 5 joining and leaving every second, a page every 100 ms\n",
                o.minutes, persistent);
    std::printf("  minute   RSS KiB   fds  threads  registry\n");
    // Samples are planned on a fixed grid from the start; 12 minutes give 72 of them, the last at
    // 11 min 50 s.
    for (auto next = start; next < end; next += 10s) {
        std::this_thread::sleep_until(next);
        http_connection http(server.port());
        std::string body;
        std::size_t registry = 0;
        if (http.request("GET", "/devices", "", body) == 200) registry = json::parse(body).size();
        const double minute = std::chrono::duration<double>(clock_type::now() - start).count() / 60.0;
        samples.push_back({minute, server.rss_kb(), server.open_descriptors(), server.threads(), registry});
        const auto& s = samples.back();
        std::printf("  %6.2f  %8zu  %4zu  %7zu  %8zu\n", s.minute, s.rss_kb, s.fds, s.threads, s.registry);
        std::fflush(stdout);
    }
    pager.join();
    churn.join();
    // Set only after the pager has been joined; an earlier flag could let the acker leave at a
    // moment when the queue is empty.
    done = true;
    acker.join();
    std::this_thread::sleep_for(3s);

    // Every persistent screen must hold the same sequence: every page and ack once, in order.
    std::size_t lost = 0, duplicates = 0, out_of_order = 0, differing = 0;
    const std::size_t expected = pages + acks;
    std::vector<std::int64_t> reference;
    for (std::size_t i = 0; i < persistent; ++i) {
        std::lock_guard lock(records[i].mutex);
        const auto& seq = records[i].sequence;
        std::unordered_set<std::int64_t> seen;
        std::int64_t last_page = 0, last_ack = 0;
        for (std::int64_t v : seq) {
            if (!seen.insert(v).second) {
                ++duplicates;
                continue;
            }
            // Pages and acknowledgements interleave, so each kind is checked for rising ids on its
            // own: 5, 6, -5, 7, -6 is in order, while 5, 7, 6 counts one.
            if (v > 0 && v < last_page) ++out_of_order;
            if (v < 0 && -v < last_ack) ++out_of_order;
            (v > 0 ? last_page : last_ack) = v > 0 ? v : -v;
        }
        // With 14,400 expected and 14,398 distinct values seen, 2 are lost; the min keeps the
        // unsigned subtraction from wrapping when more were seen.
        lost += expected - std::min(expected, seen.size());
        if (i == 0) reference = seq;
        else if (seq != reference) ++differing;
    }

    std::vector<double> x, y;
    // The first third is left out of the slope as warm-up: a run of 12 minutes is fitted from
    // minute 4.
    for (const auto& s : samples)
        if (s.minute >= o.minutes / 3.0) {
            x.push_back(s.minute);
            y.push_back(static_cast<double>(s.rss_kb));
        }
    std::size_t fd_min = SIZE_MAX, fd_max = 0;
    for (const auto& s : samples)
        if (s.minute >= 0.5) {
            fd_min = std::min(fd_min, s.fds);
            fd_max = std::max(fd_max, s.fds);
        }
    std::this_thread::sleep_for(2s);
    // Read while the server still runs, since stopping it ends the process these figures come
    // from.
    const std::size_t rss_after = server.rss_kb();
    const std::size_t closed = crowd.closed_by_server();
    const int exit_status = server.stop();
    std::string integrity = "not checked";
    // An error while opening or checking the database becomes the printed result instead of ending
    // the run.
    try {
        SQLite::Database db((o.data_dir / "bellwick.db").string(), SQLite::OPEN_READONLY);
        integrity = db.execAndGet("PRAGMA integrity_check").getString();
    } catch (const std::exception& e) {
        integrity = e.what();
    }
    // The slope is in KiB per minute and 1.024 turns it into KB, so 10 KiB/min prints as 10.2.
    std::printf("  RSS slope over the last two thirds: %.1f KB/min   (RSS after the run %zu KiB)\n",
                slope(x, y) * 1.024, rss_after);
    std::printf("  pages %zu, acks %zu, POST failures %zu; per screen: lost %zu, duplicate %zu, out of order %zu, "
                "screens differing from the first %zu, persistent screens closed by the server %zu\n",
                pages.load(), acks.load(), failures.load(), lost, duplicates, out_of_order, differing, closed);
    std::printf("  descriptors after the first half minute: %zu to %zu; integrity_check %s; exit status %d\n", fd_min,
                fd_max, integrity.c_str(), exit_status);
    return lost == 0 && duplicates == 0 && out_of_order == 0 && exit_status == 0 ? 0 : 1;
}

}  // namespace bw::bench
