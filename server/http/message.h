#pragma once
// HTTP requests and responses as the router sees them (no networking types).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace bw::http {

using json = nlohmann::ordered_json;
using header_list = std::vector<std::pair<std::string, std::string>>;

struct request {
    std::string method;     // upper case: GET, POST, ...
    std::string path;       // raw path, still percent-encoded
    std::string query;      // raw query string without '?'
    header_list headers;    // names in lower case
    std::string body;
    std::string remote_ip = "unknown";

    /// The first header named `lower_name`, or null.
    const std::string* header(std::string_view lower_name) const;
};

struct response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    header_list headers;

    /// Stands for the route's success status until the router fills it in.
    static constexpr int route_status = 0;

    static response json_body(int status, const json& value);
    /// The route's success status with `value` as the body.
    static response success(const json& value) { return json_body(route_status, value); }
    /// The route's success status without a body (a 204 route).
    static response success() { return empty(route_status); }
    /// {"detail": message}
    static response detail(int status, std::string_view message);
    /// No body (204 and the like).
    static response empty(int status);
    static response html(int status, std::string body);
    static response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
};

/// Serialises JSON as the wire carries it: UTF-8 kept, invalid bytes replaced.
std::string dump(const json& value);

}  // namespace bw::http
