#include "server/config/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace bw::logging {

namespace {

// Level names as the log's readers expect them: INFO, WARNING, ERROR, DEBUG.
class level_name_flag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            default: name = "NOTSET"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<level_name_flag>(); }
};

std::mutex setup_mutex;

std::shared_ptr<spdlog::sinks::dist_sink_mt> dist() {
    static auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    return sink;
}

bool has_stderr() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<level_name_flag>('*').set_pattern("%*:%n:%v");
    return f;
}

}  // namespace

void setup(const std::filesystem::path& data_dir) {
    std::lock_guard lock(setup_mutex);
    static bool done = false;
    if (done) return;
    done = true;
    std::shared_ptr<spdlog::sinks::sink> out;
    if (has_stderr()) {
        out = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    } else {
        out = std::make_shared<spdlog::sinks::basic_file_sink_mt>((data_dir / "server.log").string(), false);
    }
    out->set_formatter(make_formatter());
    dist()->add_sink(out);
    spdlog::flush_on(spdlog::level::info);
}

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    std::lock_guard lock(setup_mutex);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, dist());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

void add_capture_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(make_formatter());
    dist()->add_sink(std::move(sink));
}

void remove_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { dist()->remove_sink(sink); }

}  // namespace bw::logging
