#include "server/http/refusal_log.h"

namespace bw::http {

bool refusal_log::first_of_spell(const std::string& key) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (last_.size() >= MAX_KEYS) {
        std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= quiet_; });
        // Still full: many keys at once; forgetting them costs one more line each at most.
        if (last_.size() >= MAX_KEYS) last_.clear();
    }
    const auto [it, inserted] = last_.try_emplace(key, now);
    const bool begins = inserted || now - it->second >= quiet_;
    it->second = now;
    return begins;
}

}  // namespace bw::http
