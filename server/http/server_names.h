#pragma once
// The names by which browsers may reach this server, and the page origins
// that may use it: what a web page elsewhere, or one re-pointed at the
// server's address by DNS, cannot claim.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bw::http {

/// The host of an authority (host[:port]) in lower case, without a final
/// dot, IPv6 addresses in brackets; absent when it is not host[:port].
struct authority {
    std::string host;
    std::optional<std::uint16_t> port;
};
std::optional<authority> parse_authority(std::string_view text);

/// True for media types that carry JSON: application/json and any type whose
/// subtype ends in +json, with or without parameters.
bool is_json_media_type(std::string_view content_type);

class server_names {
public:
    /// The machine's own names and addresses at this moment (LAN addresses,
    /// host name, mDNS name), looked up again when a request names a host
    /// that is not known yet, at most every `rediscover_after`.
    using discover_fn = std::function<std::vector<std::string>()>;

    server_names(std::vector<std::string> extra_hosts, std::vector<std::string> extra_origins, discover_fn discover,
                 std::chrono::seconds rediscover_after = std::chrono::seconds(10));
    server_names(const server_names&) = delete;
    server_names& operator=(const server_names&) = delete;

    /// The ports of this server's pages (the base port and the phone port).
    void set_ports(std::vector<std::uint16_t> ports);

    /// True when a Host header names this server: a loopback name or
    /// address, one of its own names or addresses, or a name added by the
    /// administrator; any port.
    bool host_allowed(std::string_view host_header) const;
    /// True when a browser Origin is one of this server's own pages (a
    /// name of host_allowed at one of the ports, a loopback name at any
    /// port) or an origin the administrator added.
    bool origin_allowed(std::string_view origin) const;

private:
    bool knows(const std::string& host) const;

    std::vector<std::string> extra_hosts_;
    std::vector<std::string> extra_origins_;
    discover_fn discover_;
    std::chrono::seconds rediscover_after_;
    mutable std::mutex mutex_;
    std::vector<std::uint16_t> ports_;                     // guarded by mutex_
    mutable std::vector<std::string> discovered_;          // guarded by mutex_
    mutable std::chrono::steady_clock::time_point looked_up_{};  // guarded by mutex_
    mutable bool ever_looked_up_ = false;                  // guarded by mutex_
};

}  // namespace bw::http
