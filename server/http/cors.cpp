/*
 * Answers CORS preflights and adds the CORS headers to ordinary responses. Each policy holds its
 * methods, headers and accepted origins; the two factories differ in how much they allow.
 * preflight builds a complete response or returns nothing when the request is not a preflight,
 * while decorate changes a response that a handler has already made.
 */
#include "server/http/cors.h"

#include "server/common/text.h"

#include <algorithm>

namespace bw::http {

namespace {

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

void allow_origin(response& res, const std::string& origin) {
    res.headers.emplace_back("Access-Control-Allow-Origin", origin);
    // The response depends on the Origin header, so a cache must not give it to another origin.
    res.headers.emplace_back("Vary", "Origin");
}

}  // namespace

cors_policy cors_policy::paging_server(std::shared_ptr<const server_names> origins) {
    return cors_policy({"GET", "POST", "PUT", "DELETE", "OPTIONS"},
                       {"Content-Type", "X-BW-Key", "X-BW-Client-Key", "X-BW-Session", "Authorization"},
                       std::move(origins));
}

cors_policy cors_policy::phone_listener(std::shared_ptr<const server_names> origins) {
    return cors_policy({"GET"}, {"Content-Type"}, std::move(origins));
}

std::optional<response> cors_policy::preflight(const request& req) const {
    // Without both headers an OPTIONS request is not a CORS preflight, and the caller goes on with
    // it as an ordinary request.
    if (req.method != "OPTIONS" || !req.header("origin") || !req.header("access-control-request-method"))
        return std::nullopt;
    const std::string& origin = *req.header("origin");
    if (!origin_allowed(origin)) {
        response res = response::text(400, "Disallowed CORS origin");
        res.headers.emplace_back("Vary", "Origin");
        return res;
    }
    std::vector<std::string> refused;
    const std::string wanted_method(text::trim_blanks(*req.header("access-control-request-method")));
    // Methods are compared case-sensitively, unlike the header names below.
    if (std::find(methods_.begin(), methods_.end(), wanted_method) == methods_.end()) refused.push_back("method");
    if (const auto* wanted = req.header("access-control-request-headers")) {
        std::string list = *wanted;
        std::size_t start = 0;
        bool all_allowed = true;
        // Equality lets a trailing comma through as one last empty name, which is skipped.
        while (start <= list.size()) {
            const auto comma = list.find(',', start);
            // With no comma left the count is huge and substr stops at the end. Under the phone
            // policy "Content-Type, X-BW-Key" gives "content-type", which passes, and "x-bw-key",
            // which does not, so the reply is "Disallowed CORS headers".
            const std::string name = text::to_lower(text::trim_blanks(list.substr(start, comma - start)));
            if (!name.empty()) {
                const bool ok = std::any_of(headers_.begin(), headers_.end(),
                                            [&](const std::string& h) { return text::to_lower(h) == name; }) ||
                                name == "accept" || name == "accept-language" || name == "content-language";
                all_allowed = all_allowed && ok;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (!all_allowed) refused.push_back("headers");
    }
    response res;
    if (!refused.empty()) {
        res = response::text(400, "Disallowed CORS " + join(refused));
    } else {
        res = response::text(200, "OK");
        res.headers.emplace_back("Access-Control-Allow-Methods", join(methods_));
        res.headers.emplace_back("Access-Control-Allow-Headers", join(headers_));
        res.headers.emplace_back("Access-Control-Max-Age", "600");
    }
    // The origin has passed by now, so a refusal of the method or headers names it too.
    allow_origin(res, origin);
    return res;
}

void cors_policy::decorate(const request& req, response& res) const {
    const std::string* origin = req.header("origin");
    if (!origin) return;
    // Browsers reject a response with two Access-Control-Allow-Origin values, so one that is
    // already set is left alone.
    for (const auto& [name, value] : res.headers)
        if (name == "Access-Control-Allow-Origin") return;
    // A refused origin still gets Vary, or a cache could serve this response without the CORS
    // header to an allowed origin.
    if (origin_allowed(*origin)) allow_origin(res, *origin);
    else res.headers.emplace_back("Vary", "Origin");
}

}  // namespace bw::http
