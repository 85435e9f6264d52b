#pragma once
// Refusals logged once per spell and key (a client address, a host name),
// so that a flood of refusals cannot fill or rotate away the log.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace bw::http {

class refusal_log {
public:
    /// A spell of a key ends when it has been refused nothing for `quiet`.
    explicit refusal_log(std::chrono::seconds quiet = std::chrono::minutes(5)) : quiet_(quiet) {}
    refusal_log(const refusal_log&) = delete;
    refusal_log& operator=(const refusal_log&) = delete;

    /// Notes a refusal of `key`; true when it begins a spell and is worth a
    /// log line. Any thread.
    bool first_of_spell(const std::string& key);

private:
    static constexpr std::size_t MAX_KEYS = 4096;
    std::chrono::seconds quiet_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_;  // guarded by mutex_
};

}  // namespace bw::http
