#pragma once
// Cross-origin policy: any origin, no credentials, listed methods and headers.
#include "server/http/message.h"

#include <optional>
#include <string>
#include <vector>

namespace bw::http {

class cors_policy {
public:
    cors_policy(std::vector<std::string> methods, std::vector<std::string> headers)
        : methods_(std::move(methods)), headers_(std::move(headers)) {}

    /// The main application's policy.
    static cors_policy paging_server();
    /// The phone listener's policy (GET, Content-Type).
    static cors_policy phone_listener();

    /// The answer to a preflight request, or absent when `req` is none.
    std::optional<response> preflight(const request& req) const;
    /// Adds Access-Control-Allow-Origin to an ordinary answer.
    void decorate(const request& req, response& res) const;

private:
    std::vector<std::string> methods_;
    std::vector<std::string> headers_;
};

}  // namespace bw::http
