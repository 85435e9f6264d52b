#pragma once
// The outbound request to Open Dental's REST interface (libcurl).
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace bw::integrations {

using json = nlohmann::ordered_json;

/// Time-out of the whole outbound request (connect, send, answer).
inline constexpr std::chrono::seconds OD_REST_TIMEOUT{5};

/// `base` without its trailing "/" characters.
std::string strip_trailing_slashes(std::string base);
/// The appointments address for one day: the base, /api/v1/appointments and
/// the date as AptDateStart, AptDateEnd, dateStart and dateEnd.
std::string appointments_url(const std::string& base, const std::string& date);
/// The Authorization value for a stored key: "ODFHIR dev/customer" for the
/// two-key form (or a key already written with "ODFHIR "), else "Bearer key".
std::string authorization_value(const std::string& key);

/// Open Dental's answer read as JSON, or the failure's text.
struct rest_answer {
    bool ok = false;
    json value;
    std::string error;
};

/// GETs `url` with the Authorization header; any failure (no connection,
/// time-out, HTTP error status, a body that is not JSON) is an error text.
rest_answer fetch_json(const std::string& url, const std::string& authorization);

}  // namespace bw::integrations
