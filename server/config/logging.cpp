#include "server/config/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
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

// server.log: 5 MiB, then it moves to server.1.log (and that one to
// server.2.log); three files at most.
constexpr std::size_t LOG_FILE_SIZE = 5 * 1024 * 1024;
constexpr std::size_t LOG_FILES_KEPT = 2;

// A missing standard stream is given /dev/null at once, so the next file
// opened (the database, a socket) never becomes standard output or error.
void fill_missing(bool out_missing, bool err_missing) {
    const int fd = ::open("/dev/null", O_WRONLY);
    if (fd < 0) return;
    if (out_missing && fd != STDOUT_FILENO) ::dup2(fd, STDOUT_FILENO);
    if (err_missing && fd != STDERR_FILENO) ::dup2(fd, STDERR_FILENO);
    if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
}

// The log file takes each missing standard stream, also after a rotation,
// so that stray writes land beside the records.
spdlog::file_event_handlers log_file_events(bool out_missing, bool err_missing) {
    spdlog::file_event_handlers events;
    events.after_open = [out_missing, err_missing](const spdlog::filename_t&, std::FILE* file) {
        const int fd = ::fileno(file);
        ::fchmod(fd, 0600);  // records name devices and rooms: the owner's only
        if (out_missing) ::dup2(fd, STDOUT_FILENO);
        if (err_missing) ::dup2(fd, STDERR_FILENO);
    };
    return events;
}

// Opens server.log for appending, readable by the owner alone.
int open_log_file(const std::filesystem::path& log_file) {
    const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// Records go to standard error, or to the rotating server.log when the
// process has none (started without a console).
std::shared_ptr<spdlog::sinks::sink> record_sink(const std::filesystem::path& log_file) {
    const bool out_missing = !is_open(STDOUT_FILENO);
    const bool err_missing = !is_open(STDERR_FILENO);
    fill_missing(out_missing, err_missing);
    if (out_missing) std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (err_missing) {
        const int created = open_log_file(log_file);  // before the sink opens it with the default mode
        if (created >= 0) ::close(created);
        try {
            return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                log_file.string(), LOG_FILE_SIZE, LOG_FILES_KEPT, false, log_file_events(out_missing, true));
        } catch (const spdlog::spdlog_ex&) {
            // No log file: the streams stay on /dev/null.
        }
    } else if (out_missing) {
        const int fd = open_log_file(log_file);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
    }
    return std::make_shared<spdlog::sinks::stderr_sink_mt>();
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
    auto out = record_sink(data_dir / "server.log");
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
