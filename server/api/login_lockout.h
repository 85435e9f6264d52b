#pragma once
// The sign-in failure table (`_LOGIN_FAILS`): consecutive failures per user
// name and the lockout they start, on the monotonic clock. In memory only;
// each server run starts empty.
#include "server/common/annotated_mutex.h"
#include "server/common/clock.h"

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace bw::api {

/// The outcome of one sign-in attempt as the failure table decides it.
struct login_verdict {
    enum kind { accepted, refused, locked } outcome;
    int retry_after = 0;  // whole seconds for the 429 message (locked only)
};

class login_lockout {
public:
    static constexpr int LOGIN_MAX_FAILS = 5;      // failures that start a lockout
    static constexpr int LOGIN_LOCKOUT_SECS = 60;  // length of a lockout
    /// Past this many names, records without an active lockout are dropped,
    /// least recently failed first, so ever-new names cannot grow the table.
    static constexpr std::size_t LOGIN_FAILS_LIMIT = 10'000;

    /// Decides one attempt for the normalised `name` whose PIN did or did
    /// not match, and records it, in one step under the table's lock: a
    /// locked name is refused without counting, a failure is counted, a
    /// success forgets the name. Any thread.
    login_verdict attempt(const std::string& name, bool pin_matches, steady_point now);
    /// Remaining lockout of `name` in seconds, 0 when none. Any thread.
    double locked_for(const std::string& name, steady_point now) const;
    /// Names held in the table. Any thread.
    std::size_t size() const;
    /// Forgets every name, ending every lockout. Any thread.
    void clear();

private:
    struct record {
        int fails = 0;
        steady_point locked_until{};
        std::list<std::string>::iterator age;  // position in `by_age_`
    };

    double login_locked(const std::string& name, steady_point now) const REQUIRES(mutex_);
    void login_fail(const std::string& name, steady_point now) REQUIRES(mutex_);
    void login_ok(const std::string& name) REQUIRES(mutex_);
    void prune(steady_point now) REQUIRES(mutex_);

    mutable annotated_mutex mutex_;
    std::unordered_map<std::string, record> fails_ GUARDED_BY(mutex_);
    std::list<std::string> by_age_ GUARDED_BY(mutex_);  // least recently failed first
};

}  // namespace bw::api
