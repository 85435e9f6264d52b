/*
 * Decides sign-in attempts from a table of recent failures per name. A hash map holds the records,
 * and a list keeps the names in order of last failure; each record stores its own position in that
 * list, so both must change together under the mutex. Success removes a name from both, and growth
 * past the limit drops old unlocked names.
 */
#include "server/api/login_lockout.h"

#include "server/common/mutex_lock.h"

#include <iterator>

namespace bw::api {

login_verdict login_lockout::attempt(const std::string& name, bool pin_matches, steady_point now) {
    mutex_lock lock(mutex_);
    // Checked before the PIN result, so even a matching PIN is refused during a lockout. The cast
    // cuts the fraction and 1 is added: 12.4 seconds left is reported as 13, never as 0.
    if (const double remaining = login_locked(name, now); remaining > 0)
        return {login_verdict::locked, static_cast<int>(remaining) + 1};
    if (!pin_matches) {
        login_fail(name, now);
        return {login_verdict::refused};
    }
    login_ok(name);
    return {login_verdict::accepted};
}

double login_lockout::locked_for(const std::string& name, steady_point now) const {
    mutex_lock lock(mutex_);
    return login_locked(name, now);
}

std::size_t login_lockout::size() const {
    mutex_lock lock(mutex_);
    return fails_.size();
}

void login_lockout::clear() {
    mutex_lock lock(mutex_);
    fails_.clear();
    by_age_.clear();
}

double login_lockout::login_locked(const std::string& name, steady_point now) const {
    const auto it = fails_.find(name);
    if (it == fails_.end()) return 0;
    const double remaining = std::chrono::duration<double>(it->second.locked_until - now).count();
    return remaining > 0 ? remaining : 0;
}

void login_lockout::login_fail(const std::string& name, steady_point now) {
    auto [it, created] = fails_.try_emplace(name);
    record& r = it->second;
    if (created) {
        r.age = by_age_.insert(by_age_.end(), name);
    } else {
        // Splicing moves the node itself, so the iterator in `r.age` stays valid.
        by_age_.splice(by_age_.end(), by_age_, r.age);
    }
    // The fifth failure starts the lockout and resets the count, so five more are needed after it
    // ends.
    if (++r.fails >= LOGIN_MAX_FAILS) {
        r.locked_until = now + std::chrono::seconds(LOGIN_LOCKOUT_SECS);
        r.fails = 0;
    }
    if (created && fails_.size() > LOGIN_FAILS_LIMIT) prune(now);
}

void login_lockout::login_ok(const std::string& name) {
    const auto it = fails_.find(name);
    if (it == fails_.end()) return;
    // Erased first, because the list position is stored in the record that the next line destroys.
    by_age_.erase(it->second.age);
    fails_.erase(it);
}

// Drops unlocked records, least recently failed first, until the table is
// back at its limit. The newest record (the failure just counted) stays, so
// a name's own failure is never forgotten at once.
void login_lockout::prune(steady_point now) {
    const auto newest = std::prev(by_age_.end());
    for (auto age = by_age_.begin(); age != newest && fails_.size() > LOGIN_FAILS_LIMIT;) {
        const auto it = fails_.find(*age);
        // Active lockouts are skipped, so the table can stay above its limit while they last.
        if (it->second.locked_until > now) {
            ++age;
            continue;
        }
        fails_.erase(it);
        age = by_age_.erase(age);
    }
}

}  // namespace bw::api
