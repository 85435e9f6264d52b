#pragma once
// The process-wide log: records as LEVEL:logger:message.
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace bw::logging {

/// Sets up the log on standard error. Without standard error the records go
/// to `server.log` in `data_dir` (mode 0600, 5 MiB, two older files kept),
/// which also takes a missing standard output. Safe to call more than once.
void setup(const std::filesystem::path& data_dir);
/// A named logger that writes to the process log.
std::shared_ptr<spdlog::logger> get(const std::string& name);
/// Sends every record to `sink` as well (tests read the log this way).
void add_capture_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace bw::logging
