#pragma once
// The process-wide log: records as LEVEL:logger:message.
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>

namespace bw::logging {

/// Sets up the log on standard error. A missing standard output or error is
/// replaced by `server.log` in `data_dir` first. Safe to call more than once.
void setup(const std::filesystem::path& data_dir);
/// A named logger that writes to the process log.
std::shared_ptr<spdlog::logger> get(const std::string& name);
/// Sends every record to `sink` as well (tests read the log this way).
void add_capture_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_capture_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace bw::logging
