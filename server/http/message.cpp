/*
 * Builds the responses that handlers and the router send back, and finds request headers by exact
 * name.
 */
#include "server/http/message.h"

namespace bw::http {

const std::string* request::header(std::string_view lower_name) const {
    // The comparison is exact, so "Origin" finds nothing where "origin" does. The pointer leads
    // into headers and holds only while that list is unchanged.
    for (const auto& [name, value] : headers)
        if (name == lower_name) return &value;
    return nullptr;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

response response::json_body(int status, const json& value) {
    response r;
    r.status = status;
    r.body = dump(value);
    return r;
}

response response::detail(int status, std::string_view message) {
    return json_body(status, json{{"detail", message}});
}

response response::empty(int status) {
    response r;
    r.status = status;
    // A new response starts out as application/json, which would be wrong without a body.
    r.content_type.clear();
    return r;
}

response response::html(int status, std::string body) {
    return text(status, std::move(body), "text/html; charset=utf-8");
}

response response::text(int status, std::string body, std::string content_type) {
    response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

}  // namespace bw::http
