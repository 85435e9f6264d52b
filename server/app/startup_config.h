#pragma once
// The first step of both executables: the configuration and the process-wide log.
#include "server/config/server_config.h"

#include <optional>

namespace bw {

/// The configuration, or absent with the status the process exits with.
struct startup_config {
    std::optional<config::server_config> config;
    int exit_status = 0;  // 2: a setting is unusable; 1: any other failure
};

/// Loads the configuration and starts the log in its data folder. On failure
/// prints one line "`program`: why" on standard error and logs nothing.
startup_config load_startup_config(const char* program);

}  // namespace bw
