/*
 * Decides whether a Host header or a page's Origin belongs to this server. Both checks reduce
 * their input to a lower-case host with parse_authority and then ask knows(), which tries loopback
 * names, the configured hosts and finally a cached list filled by the discover callback. The
 * configured lists and the callback are set in the constructor and only read afterwards, so they
 * need no lock. The ports and the discovered list change later and are touched only under mutex_.
 */
#include "server/http/server_names.h"

#include "server/common/text.h"

#include <algorithm>

namespace bw::http {

namespace {

// Accepts exactly four decimal parts of one to three digits, each at most 255. `loopback` is set
// from the first part before the rest is checked, so it means something only when the result is
// true: "127.x" sets it and still returns false.
bool is_ipv4_literal(std::string_view host, bool& loopback) {
    int parts = 0;
    std::size_t start = 0;
    // `<=` gives a trailing dot one more round with an empty part: "1.2.3.4." reaches start 8 with
    // size 8 and is refused, where `<` would stop at four parts and accept it.
    while (start <= host.size()) {
        const auto dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        const auto n = text::parse_number<int>(part);
        if (part.empty() || part.size() > 3 || !n || *n > 255 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        if (parts == 0) loopback = *n == 127;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Names that always mean this machine: browsers never resolve them elsewhere.
bool is_loopback_host(const std::string& host) {
    bool loopback = false;
    return host == "localhost" || host == "[::1]" || (is_ipv4_literal(host, loopback) && loopback);
}

std::string normalise_host(std::string_view host) {
    std::string out = text::to_lower(text::trim_blanks(host));
    // Drops one final dot, so the fully qualified "example.com." compares equal to "example.com";
    // a lone "." is kept.
    if (out.size() > 1 && out.back() == '.') out.pop_back();
    return out;
}

std::string normalise_origin(std::string_view origin) {
    std::string out = text::to_lower(text::trim_blanks(origin));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

std::optional<authority> parse_authority(std::string_view text) {
    authority out;
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // An opening bracket without its partner and the empty "[]" are both refused.
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        const std::string_view inside = text.substr(1, close - 1);
        if (inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
        out.host = "[" + text::to_lower(inside) + "]";
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        out.host = normalise_host(text.substr(0, colon));
        // `rest` keeps its colon, so both branches share the port check below. An unbracketed IPv6
        // address fails: "::1" has its first colon at 0, which leaves an empty host.
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        if (out.host.empty() || out.host.find_first_of(" \t/\\@?#[]") != std::string::npos) return std::nullopt;
    }
    if (rest.empty()) return out;
    if (rest.front() != ':') return std::nullopt;
    const std::string_view digits = rest.substr(1);
    const auto port = text::parse_number<unsigned>(digits);
    // A colon needs digits after it, so "host:" is refused. The range is checked on the wider
    // type, before the cast, which would turn 65536 into port 0.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos || !port || *port > 65535)
        return std::nullopt;
    out.port = static_cast<std::uint16_t>(*port);
    return out;
}

bool is_json_media_type(std::string_view content_type) {
    const std::string type = text::to_lower(text::trim_blanks(content_type.substr(0, content_type.find(';'))));
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string_view subtype = std::string_view(type).substr(slash + 1);
    // The size test wants something in front of the suffix: "application/problem+json" passes,
    // "application/+json" does not.
    return type == "application/json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

server_names::server_names(std::vector<std::string> extra_hosts, std::vector<std::string> extra_origins,
                           discover_fn discover, std::chrono::seconds rediscover_after)
    : discover_(std::move(discover)), rediscover_after_(rediscover_after) {
    for (const auto& h : extra_hosts)
        if (const auto a = parse_authority(h)) extra_hosts_.push_back(a->host);
    for (const auto& o : extra_origins) extra_origins_.push_back(normalise_origin(o));
}

void server_names::set_ports(std::vector<std::uint16_t> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
}

bool server_names::knows(const std::string& host) const {
    if (is_loopback_host(host)) return true;
    if (std::find(extra_hosts_.begin(), extra_hosts_.end(), host) != extra_hosts_.end()) return true;
    std::lock_guard lock(mutex_);
    const auto known = [&] { return std::find(discovered_.begin(), discovered_.end(), host) != discovered_.end(); };
    if (known()) return true;
    const auto now = std::chrono::steady_clock::now();
    // The flag lets the first look-up through whatever the clock reads. After that, an unknown
    // host within the interval is refused without a new look-up, so a stream of made-up names
    // cannot trigger one each.
    if (!discover_ || (ever_looked_up_ && now - looked_up_ < rediscover_after_)) return false;
    // The addresses may have changed since (DHCP, a second network): look once more.
    ever_looked_up_ = true;
    looked_up_ = now;
    discovered_.clear();
    // Runs with mutex_ held, so the callback must not call back into this object's locking
    // methods. The time was stored beforehand, so a look-up that throws also counts against the
    // interval.
    for (const auto& name : discover_())
        if (const auto a = parse_authority(name)) discovered_.push_back(a->host);
    return known();
}

bool server_names::host_allowed(std::string_view host_header) const {
    const auto a = parse_authority(text::trim_blanks(host_header));
    return a && knows(a->host);
}

bool server_names::origin_allowed(std::string_view origin) const {
    const std::string wanted = normalise_origin(origin);
    // Configured origins match as whole strings before any parsing, so they may have any scheme
    // and must include their port if the browser sends one.
    if (std::find(extra_origins_.begin(), extra_origins_.end(), wanted) != extra_origins_.end()) return true;
    const auto scheme_end = wanted.find("://");
    if (scheme_end == std::string::npos) return false;
    const std::string scheme = wanted.substr(0, scheme_end);
    if (scheme != "http" && scheme != "https") return false;
    const auto a = parse_authority(std::string_view(wanted).substr(scheme_end + 3));
    if (!a) return false;
    // A page on this machine's loopback comes from a program here, which could call the server
    // directly anyway (a local proxy, a developer's page): any port.
    if (is_loopback_host(a->host)) return true;
    const std::uint16_t port = a->port.value_or(scheme == "https" ? 443 : 80);
    {
        // The lock ends with this block because knows() takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (std::find(ports_.begin(), ports_.end(), port) == ports_.end()) return false;
    }
    return knows(a->host);
}

}  // namespace bw::http
