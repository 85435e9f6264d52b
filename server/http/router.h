#pragma once
// Matches requests to routes and runs them: CORS, access, validation, errors.
#include "server/http/cors.h"
#include "server/http/route.h"

namespace bw::http {

/// The outcome of matching a request before any handler runs.
struct dispatch_plan {
    const route* matched = nullptr;        // null: `immediate` is the answer
    std::map<std::string, std::string> raw_path;
    response immediate;
    runs_on where = runs_on::loop;
};

class router {
public:
    router(const route_table& table, handler_services services, cors_policy policy);

    /// Loop thread, no blocking: preflights, 404, 405 and UTF-8 checks are
    /// answered at once; otherwise names the route and where it must run.
    dispatch_plan plan(const request& req) const;
    /// Runs a planned route (access check, parameters, body, handler) on the
    /// thread the plan names. Never throws: failures become 500.
    response execute(const dispatch_plan& plan, const request& req) const;
    /// Adds the cross-origin headers of every answer.
    void finish(const request& req, response& res) const { policy_.decorate(req, res); }

private:
    const route_table& table_;
    handler_services services_;
    cors_policy policy_;
};

/// Splits a raw query string into decoded name/value pairs.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& raw, bool& valid);
/// Percent-decodes `s` ('+' kept); false on a malformed escape.
bool percent_decode(std::string_view s, std::string& out, bool plus_is_space);

}  // namespace bw::http
