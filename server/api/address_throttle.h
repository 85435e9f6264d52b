#pragma once
// Failed sign-ins per client address: one address guessing across many user
// names is slowed down, which the per-name lockout alone cannot do. In memory
// only; each server run starts empty.
#include "server/common/clock.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bw::api {

class address_throttle {
public:
    static constexpr int ADDRESS_MAX_FAILS = 20;  // failed sign-ins per address within one window
    static constexpr int ADDRESS_WINDOW_SECS = 60;
    /// Past this many addresses, those whose window has ended are dropped.
    static constexpr std::size_t ADDRESS_LIMIT = 10'000;

    /// Seconds until `address` may try again, 0 when it may now. Any thread.
    double locked_for(const std::string& address, steady_point now) const;
    /// Counts one failed sign-in from `address`. A success counts nothing
    /// and forgets nothing, so good sign-ins cannot make room for guesses.
    /// Any thread.
    void fail(const std::string& address, steady_point now);
    /// Addresses held in the table. Any thread.
    std::size_t size() const;
    /// Forgets every address. Any thread.
    void clear();

private:
    struct window {
        steady_point start{};
        int fails = 0;
    };
    // Expects `mutex_` to be held.
    void prune(steady_point now);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, window> windows_;  // guarded by mutex_
};

}  // namespace bw::api
