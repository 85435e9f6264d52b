#include "server/config/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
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

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A process started without a console has no standard output or error: the
// log file takes each missing descriptor, so records still land somewhere and
// the next file opened (the database, a socket) never becomes standard output.
void give_missing_streams_to(const std::filesystem::path& log_file) {
    const bool out_missing = !is_open(STDOUT_FILENO);
    const bool err_missing = !is_open(STDERR_FILENO);
    if (!out_missing && !err_missing) return;
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return;
    if (out_missing && fd != STDOUT_FILENO) ::dup2(fd, STDOUT_FILENO);
    if (err_missing && fd != STDERR_FILENO) ::dup2(fd, STDERR_FILENO);
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
    if (out_missing) std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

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
    give_missing_streams_to(data_dir / "server.log");
    auto out = std::make_shared<spdlog::sinks::stderr_sink_mt>();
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
