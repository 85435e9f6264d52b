/*
 * Times a byte passed between two threads over two pipes and returns the mean round trip. The
 * calling thread writes to one pipe and blocks on the other, while an echo thread sends each byte
 * back.
 */
#include "bench/wakeup_probe.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

namespace bw::bench {

namespace {

// False at end of file as well as on an error, which is how closing the write end stops the echo
// thread.
bool pass(int from, int to) {
    char byte = 0;
    return ::read(from, &byte, 1) == 1 && ::write(to, &byte, 1) == 1;
}

}  // namespace

double wakeup_round_trip_us(int rounds) {
    std::array<int, 2> there{}, back{};
    if (::pipe(there.data()) != 0) return -1;
    if (::pipe(back.data()) != 0) {
        ::close(there[0]);
        ::close(there[1]);
        return -1;
    }
    std::thread echo([&] {
        for (int i = 0; i < rounds; ++i)
            if (!pass(there[0], back[1])) break;
    });
    const auto start = std::chrono::steady_clock::now();
    int done = 0;
    const char byte = 0;
    for (; done < rounds; ++done) {
        char answer = 0;
        if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &answer, 1) != 1) break;
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ::close(there[1]);  // ends the echo if the loop above stopped early
    echo.join();
    // The echo thread uses some of these, so they stay open until it has been joined.
    for (int fd : {there[0], back[0], back[1]}) ::close(fd);
    return done > 0 ? us / done : -1;
}

}  // namespace bw::bench
