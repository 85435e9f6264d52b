#pragma once
// A log sink that keeps every formatted line, for tests that read the log.
#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

namespace bw::test {

class log_capture final : public spdlog::sinks::base_sink<std::mutex> {
public:
    /// Every line written so far, without its line ending.
    std::vector<std::string> lines() {
        std::lock_guard lock(copy_mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::lock_guard lock(copy_mutex_);
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::mutex copy_mutex_;
    std::vector<std::string> lines_;
};

}  // namespace bw::test
