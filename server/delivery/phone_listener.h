#pragma once
// The phone listener: the phone application served at base port + 1, beside
// the paging server, with three attempts to listen.
#include "server/config/server_config.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace bw {
struct handler_services;
}

namespace bw::delivery {

struct phone_listener_options {
    std::string address = "0.0.0.0";
    std::chrono::milliseconds retry_delay{std::chrono::seconds(2)};  // after each failed attempt
    std::size_t worker_threads = 2;
};

/// The phone port: the base port + 1.
std::uint16_t phone_port(const config::server_config& cfg);

/// Serves the phone application on the calling thread until `stop` is
/// requested. A failure to listen (or to serve) is logged at ERROR and retried
/// after the delay, three attempts in all; after the third it logs that the
/// phone view is unreachable and returns. Never throws.
void run_phone_listener(const handler_services& services, std::stop_token stop,
                        const phone_listener_options& options = {});

}  // namespace bw::delivery
