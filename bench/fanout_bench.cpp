#include "bench/fanout_bench.h"

#include "bench/bench_stats.h"
#include "bench/server_process.h"
#include "server/hub/ws_frame_reader.h"
#include "tests/support/ws_crowd.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace bw::bench {

namespace {

using json = nlohmann::ordered_json;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one screen saw: page ids with their arrival, and the device count of
// its newest DEVICES_UPDATE. Written by its crowd thread only.
struct screen {
    std::vector<std::pair<std::int64_t, clock_type::time_point>> pages;
    std::atomic<std::size_t> page_count{0};
    std::atomic<std::size_t> devices{0};
    std::atomic<bool> got_init{false};
    std::size_t page_bytes = 0;
};

// Finds `"key":<integer>` without parsing the whole event.
std::int64_t int_after(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return -1;
    return std::strtoll(text.data() + at + key.size(), nullptr, 10);
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (clock_type::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The floor: `frames` writes of `frame_bytes` to each of `sockets` loopback
// sockets by one bare loop, with readers draining the other ends. Pages/s.
double bare_loop_floor(std::size_t sockets, std::size_t frames, std::size_t frame_bytes) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1024);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> writers, readers;
    for (std::size_t i = 0; i < sockets; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        readers.push_back(c);
        writers.push_back(::accept(listener, nullptr, nullptr));
    }
    ::close(listener);
    const std::size_t expected = frames * frame_bytes;
    std::atomic<std::size_t> drained{0};
    std::vector<std::thread> drains;
    const std::size_t threads = 4;
    for (std::size_t t = 0; t < threads; ++t)
        drains.emplace_back([&, t] {
            std::vector<pollfd> fds;
            std::vector<std::size_t> got;
            for (std::size_t i = t; i < sockets; i += threads) fds.push_back({readers[i], POLLIN, 0});
            got.assign(fds.size(), 0);
            std::size_t done = 0;
            char buf[65536];
            while (done < fds.size()) {
                ::poll(fds.data(), fds.size(), 100);
                for (std::size_t k = 0; k < fds.size(); ++k) {
                    if (!(fds[k].revents & POLLIN) || got[k] >= expected) continue;
                    const ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0 && (got[k] += static_cast<std::size_t>(n)) >= expected) {
                        ++done;
                        fds[k].events = 0;
                    }
                }
            }
            drained += done;
        });
    const std::string frame(frame_bytes, 'f');
    const auto start = clock_type::now();
    for (std::size_t f = 0; f < frames; ++f)
        for (int w : writers) ::send(w, frame.data(), frame.size(), MSG_NOSIGNAL);
    for (auto& t : drains) t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    for (int fd : writers) ::close(fd);
    for (int fd : readers) ::close(fd);
    return static_cast<double>(frames) / seconds;
}

}  // namespace

int run_fanout(const fanout_options& o) {
    server_process server(o.data_dir);
    if (!server.wait_until_serving()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);
    const std::size_t rss_idle = server.rss_kb();

    std::deque<screen> screens(o.screens);
    test::ws_crowd crowd(
        server.port(),
        [&](std::size_t i, std::string_view text) {
            screen& s = screens[i];
            const auto now = clock_type::now();
            if (text.find("\"event\":\"PAGE\"") != std::string_view::npos) {
                s.pages.emplace_back(int_after(text, "\"page_id\":"), now);
                s.page_bytes = text.size();
                s.page_count.fetch_add(1, std::memory_order_release);
            } else if (text.find("\"event\":\"DEVICES_UPDATE\"") != std::string_view::npos) {
                std::size_t n = 0;
                for (std::size_t at = text.find("\"device_id\""); at != std::string_view::npos;
                     at = text.find("\"device_id\"", at + 1))
                    ++n;
                s.devices.store(n, std::memory_order_release);
            } else if (text.find("\"event\":\"INIT\"") != std::string_view::npos) {
                s.got_init = true;
            }
        },
        4);

    // Everyone connects at once (as after a restart), then registers at once.
    const auto storm_start = clock_type::now();
    {
        std::vector<std::thread> connectors;
        for (std::size_t t = 0; t < 8; ++t)
            connectors.emplace_back([&, t] {
                for (std::size_t i = t; i < o.screens; i += 8) crowd.connect();
            });
        for (auto& t : connectors) t.join();
    }
    const bool all_init = wait_for([&] {
        for (auto& s : screens)
            if (!s.got_init) return false;
        return true;
    }, 60s);
    std::this_thread::sleep_for(500ms);
    const std::size_t rss_connected = server.rss_kb();
    for (std::size_t i = 0; i < o.screens; ++i)
        crowd.send(i, json{{"event", "REGISTER"}, {"device_id", "bench-" + std::to_string(i)},
                           {"device_name", "Bench " + std::to_string(i)}, {"room_name", "Op 1"}}
                          .dump());
    const bool settled = wait_for([&] {
        for (auto& s : screens)
            if (s.devices.load(std::memory_order_acquire) != o.screens) return false;
        return true;
    }, 120s);
    const double storm_ms = ms_since(storm_start, clock_type::now());
    std::this_thread::sleep_for(1s);
    const std::size_t rss_registered = server.rss_kb();

    // Pages: `in_flight` posters raise `pages` pages between them.
    std::mutex sent_mutex;
    std::vector<std::pair<std::int64_t, clock_type::time_point>> sent;
    std::vector<double> post_ms;
    std::atomic<int> next{0}, failed{0};
    const auto pages_start = clock_type::now();
    {
        std::vector<std::thread> posters;
        for (std::size_t t = 0; t < o.in_flight; ++t)
            posters.emplace_back([&] {
                http_connection http(server.port());
                for (int p = next++; p < static_cast<int>(o.pages); p = next++) {
                    const json body{{"room_id", 1 + p % 9}, {"button_type_id", 1 + p % 6}};
                    std::string answer;
                    const auto t0 = clock_type::now();
                    const int status = http.request("POST", "/pages", body.dump(), answer);
                    const auto t1 = clock_type::now();
                    if (status != 201) {
                        ++failed;
                        continue;
                    }
                    std::lock_guard lock(sent_mutex);
                    sent.emplace_back(int_after(answer, "\"page_id\":"), t0);
                    post_ms.push_back(ms_since(t0, t1));
                }
            });
        for (auto& t : posters) t.join();
    }
    const std::size_t expected = sent.size();
    wait_for([&] {
        for (auto& s : screens)
            if (s.page_count.load(std::memory_order_acquire) < expected) return false;
        return true;
    }, 60s);
    std::this_thread::sleep_for(200ms);

    std::unordered_map<std::int64_t, clock_type::time_point> sent_at(sent.begin(), sent.end());
    std::vector<double> fanout_ms;
    std::size_t delivered = 0, duplicates = 0, out_of_order = 0;
    clock_type::time_point last_arrival = pages_start;
    std::size_t page_bytes = 0;
    for (auto& s : screens) {
        std::unordered_set<std::int64_t> seen;
        std::int64_t previous = -1;
        for (const auto& [id, at] : s.pages) {
            if (!seen.insert(id).second) {
                ++duplicates;
                continue;
            }
            if (id < previous) ++out_of_order;
            previous = id;
            ++delivered;
            last_arrival = std::max(last_arrival, at);
            if (auto it = sent_at.find(id); it != sent_at.end()) fanout_ms.push_back(ms_since(it->second, at));
        }
        page_bytes = std::max(page_bytes, s.page_bytes);
    }
    const std::size_t lost = expected * o.screens - std::min(expected * o.screens, delivered);
    const double pages_per_s = static_cast<double>(expected) / std::chrono::duration<double>(last_arrival - pages_start).count();
    const std::size_t closed = crowd.closed_by_server();
    const std::size_t frame_bytes = hub::make_server_frame(0x1, std::string(page_bytes, 'p')).size();
    const double floor = bare_loop_floor(o.screens, o.pages, frame_bytes);

    std::printf("fanout  N=%zu screens  M=%zu pages  C=%zu in flight  (io threads: %s)\n", o.screens, expected,
                o.in_flight, std::getenv("BW_IO_THREADS") ? std::getenv("BW_IO_THREADS") : "default");
    std::printf("  storm: %zu connected and registered at once: %s in %.0f ms, %zu closed, INIT for all: %s\n",
                o.screens, settled ? "every screen has the full device list" : "NOT SETTLED", storm_ms, closed,
                all_init ? "yes" : "NO");
    std::printf("  delivered %.0f pages/s; floor (bare loop, same %zu-byte frames, %zu sockets) %.0f pages/s; ratio %.2f\n",
                pages_per_s, frame_bytes, o.screens, floor, pages_per_s / floor);
    std::printf("  POST /pages  p50 %.2f ms  p99 %.2f ms   (%d failed)\n", percentile(post_ms, 0.5),
                percentile(post_ms, 0.99), failed.load());
    std::printf("  fan-out (POST sent -> PAGE at a screen)  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                percentile(fanout_ms, 0.5), percentile(fanout_ms, 0.99), percentile(fanout_ms, 1.0));
    std::printf("  deliveries %zu of %zu: lost %zu, duplicate %zu, out of order %zu\n", delivered,
                expected * o.screens, lost, duplicates, out_of_order);
    std::printf("  server RSS: idle %zu KiB, connected %zu KiB, registered %zu KiB  (%.1f KiB per registered screen)\n",
                rss_idle, rss_connected, rss_registered,
                static_cast<double>(rss_registered - std::min(rss_registered, rss_idle)) / static_cast<double>(o.screens));
    std::fflush(stdout);
    const int exit_status = server.stop();
    return (lost == 0 && closed == 0 && settled && exit_status == 0) ? 0 : 1;
}

}  // namespace bw::bench
