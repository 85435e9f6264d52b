/*
 * Finds the route for a request and runs its handler. The work has two steps: plan looks at the
 * method, path, query and some headers and gives either an immediate answer or a matched row with
 * its raw path parameters and the place to run it. execute then takes that plan with the same
 * request, checks access, converts the parameters, validates the body and calls the handler. It
 * must be called only for a plan with a matched route. Refusals become responses in both steps,
 * and exceptions from the checks or the handler are turned into 503 or 500.
 */
#include "server/http/router.h"

#include "server/access/admin_key.h"
#include "server/access/sessions.h"
#include "server/common/text.h"
#include "server/config/logging.h"

#include <stdexcept>

namespace bw::http {

namespace {

// Works on the text after the first slash: "/rooms/7" gives "rooms" and "7", and "/" gives one
// empty part. The loop condition includes the end of the path, so "/rooms/" keeps an empty last
// part and differs from "/rooms". A path without a leading slash gives no parts.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') return parts;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Compares part by part, and the number of parts must agree. "/rooms/{room_id}" against "rooms",
// "7" yields room_id = 7. An empty part does not fill a placeholder, so "/rooms/" does not match
// that pattern. params is replaced only on a full match.
bool match_pattern(const std::string& pattern, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>& params) {
    const auto wanted = split_path(pattern);
    if (wanted.size() != segments.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& w = wanted[i];
        if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
            if (segments[i].empty()) return false;
            found[w.substr(1, w.size() - 2)] = segments[i];
        } else if (w != segments[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

response unprocessable(std::vector<problem> problems) { return response::json_body(422, problems_to_json(problems)); }

bool changes_state(const std::string& method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// Browsers send Origin with every POST, PUT and DELETE; a page of another
// site gets no say here, whatever Content-Type it managed to send.
std::optional<response> refuse_cross_site(const request& req, const cors_policy& policy) {
    // Requests without an Origin header pass, and so do GET, HEAD and OPTIONS; handlers behind
    // those methods must therefore not change anything.
    const std::string* origin = req.header("origin");
    if (!origin || !changes_state(req.method) || policy.origin_allowed(*origin)) return std::nullopt;
    return response::detail(403, "Cross-site request refused: Origin " + text::quote_for_log(*origin) +
                                     " is not a page of this server.");
}

// A JSON route reads only JSON; a request without Content-Type (a script) is taken as JSON.
std::optional<response> refuse_media_type(const route& r, const request& req) {
    const std::string* type = req.header("content-type");
    if (!r.body || !type || is_json_media_type(*type)) return std::nullopt;
    return response::detail(415, "Unsupported Content-Type " + text::quote_for_log(*type) +
                                     ": this route takes a JSON body (application/json).");
}

// Resolves the route's access rule; an answer when the caller is refused.
std::optional<response> check_access(const route& r, const request& req, const staff_services& staff,
                                     std::int64_t& user_id) {
    if (r.rule == access::admin_key) {
        const auto* key = req.header("x-bw-key");
        if (!::bw::access::require_admin_key(staff.db, key ? std::optional<std::string>(*key) : std::nullopt))
            return response::detail(401, "Missing or invalid X-BW-Key header.");
    } else if (r.rule == access::session) {
        const auto* token = req.header("x-bw-session");
        const auto user = ::bw::access::user_id_for_session(staff, token ? *token : std::string());
        // User id 0 is refused like an unknown session, since 0 is what call::user_id holds when
        // nobody is signed in.
        if (!user || *user == 0) return response::detail(401, "Missing or invalid session — please sign in again.");
        user_id = *user;
    }
    return std::nullopt;
}

bool bind_parameters(const route& r, const dispatch_plan& plan, const request& req, call& c,
                     std::vector<problem>& problems) {
    for (const auto& p : r.path_params) {
        const auto it = plan.raw_path.find(p.name);
        json value;
        problem error;
        // A parameter declared in path_params but not named in the pattern is skipped. A handler
        // asking for it through path_int would throw and the caller would get a 500, so both names
        // must agree.
        if (it == plan.raw_path.end()) continue;
        if (!coerce_text(it->second, p.type, value, error)) {
            // Replaces the loc from the converter with the place of the parameter.
            error.loc = json::array({"path", p.name});
            problems.push_back(std::move(error));
        } else {
            c.path[p.name] = std::move(value);
        }
    }
    bool valid = true;
    // The valid flag needs no check here, because plan has already answered 422 for a matched
    // route with a malformed query.
    const auto pairs = parse_query(req.query, valid);
    for (const auto& p : r.query) {
        // The loop runs to the end, so the last of repeated names wins: "a=1&a=2" gives 2. The
        // pointer leads into pairs, which must outlive it.
        const std::string* raw = nullptr;
        for (const auto& [name, value] : pairs)
            if (name == p.name) raw = &value;
        if (!raw) {
            if (p.default_value) c.query[p.name] = *p.default_value;
            else problems.push_back({"missing", json::array({"query", p.name}), "Field required", nullptr});
            continue;
        }
        json value;
        problem error;
        if (!coerce_text(*raw, p.type, value, error)) {
            error.loc = json::array({"query", p.name});
            problems.push_back(std::move(error));
        } else {
            c.query[p.name] = std::move(value);
        }
    }
    return problems.empty();
}

}  // namespace

// "%2F" becomes 2 * 16 + 15 = 47, a slash. Queries pass plus_is_space so that "a+b" reads as "a
// b"; in a path the plus stays. The result can be any bytes, so callers check for UTF-8
// afterwards, and after a failure out holds only the part decoded so far.
bool percent_decode(std::string_view s, std::string& out, bool plus_is_space) {
    out.clear();
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both hex digits must be present: "%41" passes with 2 < 3, "%4" fails with 2 >= 2.
            if (i + 2 >= s.size()) return false;
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (plus_is_space && s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& raw, bool& valid) {
    std::vector<std::pair<std::string, std::string>> pairs;
    valid = true;
    std::size_t start = 0;
    while (start < raw.size()) {
        auto amp = raw.find('&', start);
        if (amp == std::string::npos) amp = raw.size();
        const std::string_view item(raw.data() + start, amp - start);
        if (!item.empty()) {
            // Splits at the first equals sign, so "a=b=c" gives a the value "b=c". Without one,
            // the whole item is the name and the value is empty.
            const auto eq = item.find('=');
            std::string name, value;
            const bool ok = percent_decode(item.substr(0, eq), name, true) &&
                            percent_decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1),
                                           value, true);
            // A malformed pair is left out and clears valid, while the remaining pairs are still
            // read.
            if (!ok || !text::is_valid_utf8(name) || !text::is_valid_utf8(value)) valid = false;
            else pairs.emplace_back(std::move(name), std::move(value));
        }
        start = amp + 1;
    }
    return pairs;
}

router::router(const route_table& table, handler_services services, cors_policy policy)
    : table_(table), services_(services), policy_(std::move(policy)) {}

dispatch_plan router::plan(const request& req) const {
    dispatch_plan plan;
    if (auto pre = policy_.preflight(req)) {
        plan.immediate = std::move(*pre);
        return plan;
    }
    // Comes before the route lookup, so a refused origin gets 403 whether or not the path exists.
    if (auto refused = refuse_cross_site(req, policy_)) {
        plan.immediate = std::move(*refused);
        return plan;
    }
    std::vector<std::string> segments;
    // The path is split before it is decoded. That way "a%2Fb" stays one segment with the value
    // "a/b" instead of becoming two.
    for (const auto& raw : split_path(req.path)) {
        std::string decoded;
        if (!percent_decode(raw, decoded, false) || !text::is_valid_utf8(decoded)) {
            plan.immediate = unprocessable({{"string_unicode", json::array({"path"}),
                                             "Input should be a valid string, unable to parse raw data as a unicode string",
                                             nullptr}});
            return plan;
        }
        segments.push_back(std::move(decoded));
    }
    bool query_valid = true;
    // Only the verdict is wanted here. It is used once a row matches, so an unknown path still
    // answers 404 and not 422.
    parse_query(req.query, query_valid);
    bool path_known = false;
    // The first row that fits both path and method wins. A fixed path such as "/rooms/new" must
    // therefore be added before "/rooms/{room_id}" with the same method.
    for (const auto& r : table_.routes()) {
        std::map<std::string, std::string> params;
        if (!match_pattern(r.path, segments, params)) continue;
        path_known = true;
        const bool same_method = r.method == req.method || (req.method == "HEAD" && r.method == "GET");
        if (!same_method) continue;
        if (!query_valid) {
            plan.immediate = unprocessable({{"string_unicode", json::array({"query"}),
                                             "Input should be a valid string, unable to parse raw data as a unicode string",
                                             nullptr}});
            return plan;
        }
        if (auto refused = refuse_media_type(r, req)) {
            plan.immediate = std::move(*refused);
            return plan;
        }
        // Points at a row in the vector of the table, so no route may be added while a plan is in
        // use.
        plan.matched = &r;
        plan.raw_path = std::move(params);
        plan.where = r.where;
        return plan;
    }
    // The path matched some row but no method did. A second pass collects the methods of the
    // matching rows for the Allow header, which a 405 answer must carry.
    if (path_known) {
        plan.immediate = response::detail(405, "Method Not Allowed");
        std::string allowed;
        for (const auto& r : table_.routes()) {
            std::map<std::string, std::string> params;
            if (match_pattern(r.path, segments, params))
                allowed += (allowed.empty() ? "" : ", ") + r.method;
        }
        plan.immediate.headers.emplace_back("Allow", allowed);
    } else {
        plan.immediate = response::detail(404, "Not Found");
    }
    return plan;
}

response router::execute(const dispatch_plan& plan, const request& req) const {
    static const auto log = logging::get("http");
    const route& r = *plan.matched;
    // Answered ahead of the access check, so a route without a handler gives 501 to every caller.
    if (!r.handle) return response::detail(501, "Not implemented");
    try {
        std::int64_t user_id = 0;
        // Access is settled before parameters and body are looked at, so a caller without a valid
        // key or session gets 401 and no validation details.
        if (auto refused = check_access(r, req, services_.staff, user_id)) return std::move(*refused);
        // The values follow the declaration order of call, with the services as its base part
        // first; a new member there changes what belongs here. body starts as {} and stays so for
        // routes without a body model.
        call c{services_, req, json::object(), {}, {}, user_id};
        std::vector<problem> problems;
        // The return value is not needed: parameter and body problems collect in one list and go
        // out together in a single 422.
        bind_parameters(r, plan, req, c, problems);
        if (r.body) {
            if (!text::is_valid_utf8(req.body)) {
                problems.push_back({"json_invalid", json::array({"body", 0}), "JSON decode error", json::object()});
            } else if (auto body = validate_body(*r.body, req.body, problems)) {
                c.body = std::move(*body);
            }
        }
        if (!problems.empty()) return unprocessable(std::move(problems));
        response res = r.handle(c);
        // Turns the placeholder from response::success into the success status of the route, for
        // example 204. A status the handler chose itself, such as 404, is kept.
        if (res.status == response::route_status) res.status = r.status;
        return res;
    } catch (const SQLite::Exception& e) {
        // This handler must stand before the one for std::exception, from which SQLite::Exception
        // derives. An error that fault_of recognises answers 503; others are logged and end in the
        // 500 below.
        const store::database& db = services_.upkeep.db;
        if (const auto fault = db.fault_of(e)) {
            // Each such fault answers 503, but only one marked as news is logged.
            if (fault->news) log->error("Database {}: {}", db.path().string(), fault->detail);
            return response::detail(503, fault->detail);
        }
        log->error("Unhandled error in {} {}: {}", req.method, text::quote_for_log(req.path), e.what());
    } catch (const std::exception& e) {
        log->error("Unhandled error in {} {}: {}", req.method, text::quote_for_log(req.path), e.what());
    } catch (...) {
        log->error("Unhandled error in {} {}: unknown exception", req.method, text::quote_for_log(req.path));
    }
    // Reached after an exception was logged; its text stays in the log and the caller gets only
    // this general message.
    return response::detail(500, "Internal Server Error");
}

}  // namespace bw::http
