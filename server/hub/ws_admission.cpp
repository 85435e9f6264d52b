#include "server/hub/ws_admission.h"

#include "server/common/text.h"
#include "server/config/logging.h"
#include "server/hub/connection_manager.h"
#include "server/hub/heartbeat.h"

#include <string>

namespace bw::hub {

namespace {

const auto& log() {
    static const auto logger = logging::get("hub");
    return logger;
}

// The host of `authority` (host[:port], IPv6 in brackets) in lower case.
std::string host_of(std::string_view authority) {
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? std::string() : text::to_lower(authority.substr(0, close + 1));
    }
    return text::to_lower(authority.substr(0, authority.find(':')));
}

// The host of an origin (scheme://host[:port]); empty when it has none.
std::string origin_host(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const std::string scheme = text::to_lower(origin.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") return {};
    std::string_view rest = origin.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('/'));
    return host_of(rest);
}

bool is_loopback_ipv4(const std::string& host) {
    return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string::npos;
}

bool is_loopback_name(const std::string& host) {
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host) ||
           (host.size() > 10 && host.ends_with(".localhost"));
}

const char* ORIGIN_REFUSED = "WebSocket connections are accepted only from pages this server delivered.";

}  // namespace

bool origin_allowed(const std::string* origin, std::string_view host) {
    if (!origin) return true;
    const std::string from = origin_host(*origin);
    if (from.empty()) return false;
    return is_loopback_name(from) || from == host_of(host);
}

std::optional<http::response> ws_admission::check(const http::request& req) {
    const std::string* origin = req.header("origin");
    const std::string* host = req.header("host");
    if (!origin_allowed(origin, host ? std::string_view(*host) : std::string_view())) {
        log()->warn("WebSocket refused for {}: Origin {} is not this server", req.remote_ip,
                    text::quote_for_log(*origin));
        return http::response::detail(403, ORIGIN_REFUSED);
    }
    const std::size_t open = screens_.clients().size() + admins_.subscriber_count();
    if (open < max_) {
        full_logged_ = false;
        return std::nullopt;
    }
    if (!full_logged_) log()->warn("WebSocket refused: {} connections are open, the most this server takes", open);
    full_logged_ = true;
    return http::response::detail(503, "Too many connections: this server takes at most " +
                                           std::to_string(max_) + " screens at once.");
}

}  // namespace bw::hub
