/*
 * Runs the server in a child process, connects a crowd of WebSocket screens to it, raises pages
 * over HTTP and times each page from its POST to its arrival at the screens. One round runs with
 * healthy screens and a second with an extra screen that does not read. Afterwards the same number
 * of equally large frames goes over plain loopback sockets, which gives floors to compare the
 * server with. The crowd's threads write the screen records, and the main thread waits on their
 * atomic counters before it reads the rest.
 */
#include "bench/fanout_bench.h"

#include "bench/bench_stats.h"
#include "bench/server_process.h"
#include "bench/wakeup_probe.h"
#include "server/hub/frame.h"
#include "server/hub/io_threads.h"
#include "tests/support/stalled_screen.h"
#include "tests/support/ws_crowd.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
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
    // Written without a lock: an entry is appended first and page_count raised after it, so a
    // reader that has seen the count can read that many entries.
    std::vector<std::pair<std::int64_t, clock_type::time_point>> pages;
    std::atomic<std::size_t> page_count{0};
    std::atomic<std::size_t> devices{0};
    std::atomic<bool> got_init{false};
    // Size of the newest PAGE text without its frame header; the floors take their frame size from
    // it.
    std::size_t page_bytes = 0;
};

// Finds `"key":<integer>` without parsing the whole event.
std::int64_t int_after(std::string_view text, std::string_view key) {
    // The key has to include its quotes and colon: `"page_id":` in `{"page_id":42,...` gives 42,
    // as strtoll stops at the comma. A missing key gives -1.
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
    // One last look after the deadline, for a condition that came true during the final sleep;
    // with a limit of zero it is the only look.
    return done();
}

// `sockets` loopback connections: the writing ends and the reading ends.
struct loopback_pairs {
    std::vector<int> writers, readers;

    explicit loopback_pairs(std::size_t sockets) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind lets the kernel pick a free one, and getsockname writes it
        // back into addr for the connects below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1024);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        for (std::size_t i = 0; i < sockets; ++i) {
            // The kernel completes a connection into the listen backlog, so a single thread can
            // connect first and accept afterwards. Doing one at a time keeps writers[i] and
            // readers[i] the two ends of the same connection.
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            readers.push_back(c);
            writers.push_back(::accept(listener, nullptr, nullptr));
        }
        ::close(listener);
    }
    ~loopback_pairs() {
        for (int fd : writers) ::close(fd);
        for (int fd : readers) ::close(fd);
    }
    // A copy would close the same descriptors a second time.
    loopback_pairs(const loopback_pairs&) = delete;
    loopback_pairs& operator=(const loopback_pairs&) = delete;

    /// Four threads read every reading end until `expected` bytes came on each.
    std::vector<std::thread> drain(std::size_t expected) const {
        // The threads use this object's descriptors, so the caller must join them before it is
        // destroyed. A thread returns only when each of its sockets has delivered `expected`
        // bytes, so the writers must send that much.
        std::vector<std::thread> drains;
        const std::size_t threads = 4;
        for (std::size_t t = 0; t < threads; ++t)
            drains.emplace_back([this, expected, t] {
                std::vector<pollfd> fds;
                // Thread t takes sockets t, t+4, t+8 and so on; 500 sockets make 125 for each
                // thread.
                for (std::size_t i = t; i < readers.size(); i += threads) fds.push_back({readers[i], POLLIN, 0});
                std::vector<std::size_t> got(fds.size(), 0);
                std::size_t done = 0;
                char buf[65536];
                while (done < fds.size()) {
                    ::poll(fds.data(), fds.size(), 100);
                    for (std::size_t k = 0; k < fds.size(); ++k) {
                        if (!(fds[k].revents & POLLIN) || got[k] >= expected) continue;
                        // Never blocks, so one quiet socket cannot hold up the others that this
                        // thread serves.
                        const ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT);
                        if (n > 0 && (got[k] += static_cast<std::size_t>(n)) >= expected) {
                            ++done;
                            // A finished socket is no longer polled for input and counts towards
                            // `done` once.
                            fds[k].events = 0;
                        }
                    }
                }
            });
        return drains;
    }
};

// Pages/s of writing `frames` frames of `frame_bytes` to every socket with
// `write_all` (which gets the writing ends), the readers draining meanwhile.
double frames_per_second(std::size_t sockets, std::size_t frames, std::size_t frame_bytes,
                         const std::function<void(const std::vector<int>&)>& write_all) {
    // Declared before the drain threads, whose work refers to it, and destroyed after they have
    // been joined.
    const loopback_pairs pairs(sockets);
    // The readers start before the first write; otherwise the socket buffers would fill up and
    // block the writers.
    auto drains = pairs.drain(frames * frame_bytes);
    const auto start = clock_type::now();
    write_all(pairs.writers);
    // The clock stops when the last reader has its bytes, not when the last write returns, because
    // by then data may still sit in socket buffers.
    for (auto& t : drains) t.join();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    // Counts a frame once however many sockets it went to: 2000 frames to 500 sockets in 2 s are
    // 1000 pages/s, the same unit as the server's figure.
    return static_cast<double>(frames) / seconds;
}

// The floor: one bare loop writes each frame to each socket, one send a frame.
double bare_loop_floor(std::size_t sockets, std::size_t frames, std::size_t frame_bytes) {
    const std::string frame(frame_bytes, 'f');
    return frames_per_second(sockets, frames, frame_bytes, [&](const std::vector<int>& writers) {
        // Each frame goes to all the sockets before the next one starts, as a page does when it
        // fans out.
        for (std::size_t f = 0; f < frames; ++f)
            for (int w : writers) ::send(w, frame.data(), frame.size(), MSG_NOSIGNAL);
    });
}

// The batched floor, what the server's I/O threads can at best do: `threads`
// writers, each over its share of the sockets, write `batch` frames at a
// time to each socket with one gather write (the server writes the frames
// queued while it was busy in one call).
double batched_floor(std::size_t sockets, std::size_t frames, std::size_t frame_bytes, std::size_t threads,
                     std::size_t batch) {
    const std::string frame(frame_bytes, 'f');
    return frames_per_second(sockets, frames, frame_bytes, [&](const std::vector<int>& writers) {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Every entry points at the same frame, so a gather write sends `batch` frames
                // without a copy for each.
                const std::vector<iovec> iov(batch, iovec{const_cast<char*>(frame.data()), frame.size()});
                // The same bytes in one piece, so that a write cut short can go on from any
                // offset. With 8 frames of 300 bytes and 1000 bytes written, the remaining 1400
                // are sent from offset 1000.
                const std::string whole = [&] {
                    std::string b;
                    for (std::size_t k = 0; k < batch; ++k) b += frame;
                    return b;
                }();
                for (std::size_t sent = 0; sent < frames;) {
                    // The last batch may be smaller: 10 frames in batches of 4 go out as 4, 4 and
                    // 2.
                    const std::size_t n = std::min(batch, frames - sent);
                    const std::size_t bytes = n * frame.size();
                    for (std::size_t i = t; i < writers.size(); i += threads) {
                        // Blocking sockets write it all; a call cut short by a signal goes on from there.
                        std::size_t done = static_cast<std::size_t>(
                            std::max<ssize_t>(0, ::writev(writers[i], iov.data(), static_cast<int>(n))));
                        while (done < bytes) {
                            const ssize_t more = ::send(writers[i], whole.data() + done, bytes - done, MSG_NOSIGNAL);
                            if (more <= 0) break;
                            done += static_cast<std::size_t>(more);
                        }
                    }
                    sent += n;
                }
            });
        for (auto& t : pool) t.join();
    });
}

struct round_result {
    std::size_t raised = 0;
    int failed = 0;
    double pages_per_s = 0;
    // post_ms has one value per accepted POST, fanout_ms one per page and screen.
    std::vector<double> post_ms, fanout_ms;
    // Per page in the order raised: from sending its POST to its PAGE at the last screen.
    std::vector<double> last_screen_ms;
    // Each page counts as delivered once per screen, so a complete round has raised × screens;
    // repeats go into duplicates only.
    std::size_t delivered = 0, duplicates = 0, out_of_order = 0, lost = 0;
    std::size_t page_bytes = 0;
};

// `pages` pages raised by `in_flight` posters; waits until every screen has
// them all (at most 60 s) and then forgets what the screens saw.
round_result page_round(std::uint16_t port, std::deque<screen>& screens, std::size_t pages, std::size_t in_flight) {
    // Room for every page up front: 500 vectors doubling at once stall the
    // receiving threads for tens of milliseconds.
    for (auto& s : screens) {
        // The crowd's threads write these fields without a lock, so no page may still be on its
        // way when a round starts.
        s.page_count = 0;
        s.pages.reserve(pages);
    }
    std::mutex sent_mutex;
    std::vector<std::pair<std::int64_t, clock_type::time_point>> sent;
    round_result r;
    // The posters draw page numbers from this shared counter, so each number is taken by just one
    // of them.
    std::atomic<int> next{0}, failed{0};
    const auto start = clock_type::now();
    {
        std::vector<std::thread> posters;
        for (std::size_t t = 0; t < in_flight; ++t)
            posters.emplace_back([&] {
                // A poster has its own connection and waits for each answer, which holds the POSTs
                // in flight to at most `in_flight`.
                http_connection http(port);
                for (int p = next++; p < static_cast<int>(pages); p = next++) {
                    // Spreads the pages over 9 rooms and 6 button types; page 10 gets room 2 and
                    // type 5.
                    const json body{{"room_id", 1 + p % 9}, {"button_type_id", 1 + p % 6}};
                    std::string answer;
                    const auto t0 = clock_type::now();
                    const int status = http.request("POST", "/pages", body.dump(), answer);
                    const auto t1 = clock_type::now();
                    // A refused page never enters `sent`, so it counts as failed and not as lost.
                    if (status != 201) {
                        ++failed;
                        continue;
                    }
                    std::lock_guard lock(sent_mutex);
                    // The PAGE event can reach a screen before the POST's answer gets back here,
                    // so arrivals are matched to their ids only after the round.
                    sent.emplace_back(int_after(answer, "\"page_id\":"), t0);
                    r.post_ms.push_back(ms_since(t0, t1));
                }
            });
        for (auto& t : posters) t.join();
    }
    r.raised = sent.size();
    r.failed = failed.load();
    // If a page is lost this runs into the 60 s limit, and the round is evaluated with what did
    // arrive.
    wait_for([&] {
        for (auto& s : screens)
            if (s.page_count.load(std::memory_order_acquire) < r.raised) return false;
        return true;
    }, 60s);
    // The wait ends as soon as the counts are reached; the pause gives surplus copies time to
    // arrive and be counted as duplicates.
    std::this_thread::sleep_for(200ms);

    std::unordered_map<std::int64_t, clock_type::time_point> sent_at(sent.begin(), sent.end());
    std::unordered_map<std::int64_t, clock_type::time_point> reached_all;
    clock_type::time_point last_arrival = start;
    for (auto& s : screens) {
        std::unordered_set<std::int64_t> seen;
        std::int64_t previous = -1;
        for (const auto& [id, at] : s.pages) {
            // A repeated page adds nothing to the deliveries, latencies or arrival times.
            if (!seen.insert(id).second) {
                ++r.duplicates;
                continue;
            }
            // Compared with the page just before it at this screen: ids 5, 7, 6, 8 count one out
            // of order, the 6.
            if (id < previous) ++r.out_of_order;
            previous = id;
            ++r.delivered;
            last_arrival = std::max(last_arrival, at);
            if (auto it = sent_at.find(id); it != sent_at.end()) r.fanout_ms.push_back(ms_since(it->second, at));
            // A new entry starts at the clock's epoch, which lies before any arrival, so the first
            // screen's time replaces it and later screens can only move it forward.
            auto& latest = reached_all[id];
            latest = std::max(latest, at);
        }
        r.page_bytes = std::max(r.page_bytes, s.page_bytes);
        // Keeps the capacity, so the next round's reserve for the same number of pages need not
        // allocate.
        s.pages.clear();
    }
    // The posters appended in the order their answers came; sorting by id restores the order
    // raised, which the per-block figures depend on.
    std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, at] : sent)
        if (auto it = reached_all.find(id); it != reached_all.end()) r.last_screen_ms.push_back(ms_since(at, it->second));
    const std::size_t expected = r.raised * screens.size();
    // The minimum stops the unsigned subtraction from wrapping when screens got a page whose POST
    // counted as failed. 2000 pages to 500 screens expect 1000000 deliveries, so 999998 mean 2
    // lost.
    r.lost = expected - std::min(expected, r.delivered);
    // Timed up to the last arrival, so neither the polling nor the 200 ms pause lowers the rate.
    r.pages_per_s = static_cast<double>(r.raised) / std::chrono::duration<double>(last_arrival - start).count();
    return r;
}

// Raises pages with `in_flight` posters until every screen's device list is
// back to `devices` (the stalled screen is gone); the seconds since `since`,
// or a negative number after `limit`.
double page_until_devices(std::uint16_t port, const std::deque<screen>& screens, std::size_t devices,
                          std::size_t in_flight, clock_type::time_point since, std::chrono::seconds limit) {
    // The limit runs from this call but the result counts from `since`, so the returned seconds
    // can exceed the limit.
    const auto deadline = clock_type::now() + limit;
    std::atomic<bool> settled{false};
    std::vector<std::thread> posters;
    for (std::size_t t = 0; t < in_flight; ++t)
        posters.emplace_back([&, t] {
            http_connection http(port);
            // Starting at t in steps of in_flight gives the posters separate page numbers without
            // a shared counter.
            for (std::size_t p = t; !settled && clock_type::now() < deadline; p += in_flight) {
                std::string answer;
                http.request("POST", "/pages", json{{"room_id", 1 + p % 9}, {"button_type_id", 1}}.dump(), answer);
            }
        });
    const bool gone = wait_for([&] {
        return std::all_of(screens.begin(), screens.end(), [devices](const screen& s) {
            return s.devices.load(std::memory_order_acquire) == devices;
        });
    }, std::chrono::duration_cast<std::chrono::seconds>(deadline - clock_type::now()));
    // Read before the join, so POSTs still under way do not add to the time.
    const double seconds = std::chrono::duration<double>(clock_type::now() - since).count();
    // Has to precede the join, or the posters would go on until the deadline.
    settled = true;
    for (auto& t : posters) t.join();
    return gone ? seconds : -1;
}

// One figure per block shows whether the delay grows during a round; 2000 pages print 8 figures.
constexpr std::size_t PAGES_PER_BLOCK = 250;

void print_fanout(const char* lead, const round_result& r) {
    std::printf("%sfan-out (POST sent -> PAGE at a screen)  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", lead,
                percentile(r.fanout_ms, 0.5), percentile(r.fanout_ms, 0.99), percentile(r.fanout_ms, 1.0));
    std::printf("%slast screen p99 per %zu pages, ms:", lead, PAGES_PER_BLOCK);
    for (std::size_t from = 0; from < r.last_screen_ms.size(); from += PAGES_PER_BLOCK) {
        const auto begin = r.last_screen_ms.begin() + static_cast<std::ptrdiff_t>(from);
        // The last block ends at the last page and may be shorter than the others.
        const auto end = r.last_screen_ms.begin() +
                         static_cast<std::ptrdiff_t>(std::min(from + PAGES_PER_BLOCK, r.last_screen_ms.size()));
        std::printf(" %.1f", percentile(std::vector<double>(begin, end), 0.99));
    }
    std::printf("\n");
}

}  // namespace

int run_fanout(const fanout_options& o) {
    server_process server(o.data_dir);
    if (!server.wait_until_serving()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    // Lets the start-up work die down before the idle memory is read.
    std::this_thread::sleep_for(1s);
    const std::size_t rss_idle = server.rss_kb();

    // Sized once before the crowd exists, because its threads index the container without a lock.
    std::deque<screen> screens(o.screens);
    test::ws_crowd crowd(
        server.port(),
        [&](std::size_t i, std::string_view text) {
            screen& s = screens[i];
            // Taken before the text is searched, so the search does not count as delivery time.
            const auto now = clock_type::now();
            // A plain text match, which relies on the server writing its JSON without spaces after
            // the colons.
            if (text.find("\"event\":\"PAGE\"") != std::string_view::npos) {
                s.pages.emplace_back(int_after(text, "\"page_id\":"), now);
                s.page_bytes = text.size();
                // Has to follow the writes above: the release pairs with the acquire in
                // page_round, which then reads the pages.
                s.page_count.fetch_add(1, std::memory_order_release);
            } else if (text.find("\"event\":\"DEVICES_UPDATE\"") != std::string_view::npos) {
                // Each listed device has one "device_id" key, so counting the keys gives the
                // length of the list without parsing it.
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
                // Eight threads share the connects: of 500 screens, the first four open 63 each
                // and the others 62.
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
    // The ids all differ, so the device list should grow to exactly one entry per screen.
    for (std::size_t i = 0; i < o.screens; ++i)
        crowd.send(i, json{{"event", "REGISTER"}, {"device_id", "bench-" + std::to_string(i)},
                           {"device_name", "Bench " + std::to_string(i)}, {"room_name", "Op 1"}}
                          .dump());
    const auto has_devices = [&](std::size_t n) {
        // Captures n by value, since the predicate is used after has_devices has returned. The
        // count must match exactly; a longer list does not pass either.
        return [&screens, n] {
            for (auto& s : screens)
                if (s.devices.load(std::memory_order_acquire) != n) return false;
            return true;
        };
    };
    const bool settled = wait_for(has_devices(o.screens), 120s);
    // Counted from the first connect, so it covers the wait for INIT and the 500 ms pause as well
    // as the registering.
    const double storm_ms = ms_since(storm_start, clock_type::now());
    std::this_thread::sleep_for(1s);
    const std::size_t rss_registered = server.rss_kb();

    const round_result r = page_round(server.port(), screens, o.pages, o.in_flight);

    // The same round again with one more screen that stops reading.
    test::stalled_screen stalled(server.port(), "bench-stalled");
    const auto stall_start = clock_type::now();
    // One device more on every screen's list shows that the stalled screen has registered.
    const bool stall_seen = stalled.connected() && wait_for(has_devices(o.screens + 1), 20s);
    // The stalled screen is not in `screens`, so the losses counted here are those of the healthy
    // ones alone.
    const round_result with_stall = page_round(server.port(), screens, o.pages, o.in_flight);
    // Skipped when the stalled screen never registered, as the lists would already have the
    // awaited length and look like a close.
    const double stall_closed_s = stall_seen ? page_until_devices(server.port(), screens, o.screens, o.in_flight, stall_start, 90s) : -1;

    const std::size_t closed = crowd.closed_by_server();
    // The frame built here includes the WebSocket header (0x1 is the text opcode), so the floors
    // write frames as large as a PAGE on the wire.
    const std::size_t frame_bytes = hub::make_server_frame(0x1, std::string(r.page_bytes, 'p')).size();
    const double floor = bare_loop_floor(o.screens, o.pages, frame_bytes);
    const std::size_t io_threads = hub::default_io_threads();
    // The batch equals the number of POSTs in flight, the most pages the posters can have
    // outstanding at once.
    const double batched = batched_floor(o.screens, o.pages, frame_bytes, io_threads, o.in_flight);

    std::printf("fanout  N=%zu screens  M=%zu pages  C=%zu in flight  (io threads: %s)\n", o.screens, r.raised,
                o.in_flight, std::getenv("BW_IO_THREADS") ? std::getenv("BW_IO_THREADS") : "default");
    std::printf("  machine: a thread wake-up round trip takes %.0f µs (pipe ping-pong, taken after the rounds)\n",
                wakeup_round_trip_us());
    std::printf("  storm: %zu connected and registered at once: %s in %.0f ms, %zu closed, INIT for all: %s\n",
                o.screens, settled ? "every screen has the full device list" : "NOT SETTLED", storm_ms, closed,
                all_init ? "yes" : "NO");
    std::printf("  delivered %.0f pages/s; floor (bare loop, same %zu-byte frames, %zu sockets) %.0f pages/s; ratio %.2f\n",
                r.pages_per_s, frame_bytes, o.screens, floor, r.pages_per_s / floor);
    std::printf("  batched floor (%zu threads, %zu frames per gather write) %.0f pages/s; ratio %.2f\n", io_threads,
                o.in_flight, batched, r.pages_per_s / batched);
    std::printf("  POST /pages  p50 %.2f ms  p99 %.2f ms   (%d failed)\n", percentile(r.post_ms, 0.5),
                percentile(r.post_ms, 0.99), r.failed);
    print_fanout("  ", r);
    std::printf("  deliveries %zu of %zu: lost %zu, duplicate %zu, out of order %zu\n", r.delivered,
                r.raised * o.screens, r.lost, r.duplicates, r.out_of_order);
    // The minimum keeps the difference from wrapping when memory shrank. From 20000 KiB idle to
    // 45000 KiB with 500 screens makes 50.0 KiB each.
    std::printf("  server RSS: idle %zu KiB, connected %zu KiB, registered %zu KiB  (%.1f KiB per registered screen)\n",
                rss_idle, rss_connected, rss_registered,
                static_cast<double>(rss_registered - std::min(rss_registered, rss_idle)) / static_cast<double>(o.screens));
    std::printf("  with one more screen that stops reading:\n");
    print_fanout("    the others' ", with_stall);
    char stall_end[64] = "was not closed";
    if (!stall_seen) std::snprintf(stall_end, sizeof stall_end, "never registered");
    else if (stall_closed_s >= 0) std::snprintf(stall_end, sizeof stall_end, "closed by the server after %.1f s", stall_closed_s);
    std::printf("    the others' deliveries: lost %zu, duplicate %zu, out of order %zu; the stalled screen %s\n",
                with_stall.lost, with_stall.duplicates, with_stall.out_of_order, stall_end);
    // The figures are out before stop(), which waits for the child without a time limit.
    std::fflush(stdout);
    const int exit_status = server.stop();
    // The stalled screen must have been closed by the server for the run to pass. Duplicates,
    // pages out of order and failed POSTs are printed but do not change the status.
    const bool sound = r.lost == 0 && with_stall.lost == 0 && closed == 0 && settled && stall_closed_s >= 0;
    return (sound && exit_status == 0) ? 0 : 1;
}

}  // namespace bw::bench
