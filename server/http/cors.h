#pragma once
// Cross-origin policy: this server's own pages (and origins the administrator
// added), no credentials, listed methods and headers.
#include "server/http/message.h"
#include "server/http/server_names.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bw::http {

class cors_policy {
public:
    cors_policy(std::vector<std::string> methods, std::vector<std::string> headers,
                std::shared_ptr<const server_names> origins)
        : methods_(std::move(methods)), headers_(std::move(headers)), origins_(std::move(origins)) {}

    /// The main application's policy.
    static cors_policy paging_server(std::shared_ptr<const server_names> origins);
    /// The phone listener's policy (GET, Content-Type).
    static cors_policy phone_listener(std::shared_ptr<const server_names> origins);

    /// True when a browser page of `origin` may use this server.
    bool origin_allowed(std::string_view origin) const { return origins_->origin_allowed(origin); }

    /// The answer to a preflight request, or absent when `req` is none.
    std::optional<response> preflight(const request& req) const;
    /// Adds Access-Control-Allow-Origin to an ordinary answer from an allowed origin.
    void decorate(const request& req, response& res) const;

private:
    std::vector<std::string> methods_;
    std::vector<std::string> headers_;
    std::shared_ptr<const server_names> origins_;
};

}  // namespace bw::http
