/*
 * Builds the address and Authorization value for an Open Dental request and performs it as one
 * blocking libcurl transfer. The received bytes gather in a download on the caller's stack, which
 * collect fills piece by piece and fetch_json parses after the transfer has ended. Refused keys,
 * transfer errors and unreadable JSON come back as text in rest_answer, with ok set only after a
 * successful parse.
 */
#include "server/integrations/opendental_rest.h"

#include "server/common/bounded_json.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace bw::integrations {

namespace {

constexpr std::size_t ANSWER_LIMIT = 32 * 1024 * 1024;
constexpr std::string_view ODFHIR = "ODFHIR ";

struct download {
    std::string body;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* d = static_cast<download*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the body never grows past the limit. Returning fewer bytes than
    // offered makes libcurl abort the transfer.
    if (d->body.size() + n > ANSWER_LIMIT) {
        d->too_large = true;
        return 0;
    }
    d->body.append(data, n);
    return n;
}

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A line break in a header value would end that header early. The cast keeps bytes from 0x80 up,
// as in UTF-8, from looking negative and so below 0x20.
bool has_control_characters(const std::string& s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

struct easy_deleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct list_deleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string strip_trailing_slashes(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string appointments_url(const std::string& base, const std::string& date) {
    return strip_trailing_slashes(base) + "/api/v1/appointments?AptDateStart=" + date + "&AptDateEnd=" + date +
           "&dateStart=" + date + "&dateEnd=" + date;
}

std::string authorization_value(const std::string& key) {
    if (key.rfind(ODFHIR, 0) == 0) return key;
    // Both sides of the first slash must be non-empty: "dev/cust" becomes "ODFHIR dev/cust", while
    // "/cust", "dev/" and "plain" go out as Bearer.
    const auto slash = key.find('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < key.size()) return std::string(ODFHIR) + key;
    return "Bearer " + key;
}

rest_answer fetch_json(const std::string& url, const std::string& authorization) {
    rest_answer answer;
    if (has_control_characters(authorization)) {
        answer.error = "The stored Open Dental key contains control characters; configure it again.";
        return answer;
    }
    init_library();
    std::unique_ptr<CURL, easy_deleter> curl(curl_easy_init());
    if (!curl) {
        answer.error = "HTTP client could not be initialised";
        return answer;
    }
    CURL* h = curl.get();
    std::unique_ptr<curl_slist, list_deleter> headers(
        curl_slist_append(nullptr, ("Authorization: " + authorization).c_str()));
    headers.reset(curl_slist_append(headers.release(), "Accept: application/json"));
    download d;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // libcurl does not copy this list, so headers must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(OD_REST_TIMEOUT).count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Turns a status of 400 or above into a curl error, so an error page is not parsed as an
    // answer.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(h);
    // Comes before the check of code, because the aborted write also yields a curl error, which
    // would hide the real reason.
    if (d.too_large) {
        answer.error = "The Open Dental answer is larger than 32 MiB";
        return answer;
    }
    if (code != CURLE_OK) {
        answer.error = error[0] ? error : curl_easy_strerror(code);
        return answer;
    }
    try {
        answer.value = parse_bounded_json(d.body);
        answer.ok = true;
    } catch (const json::exception& e) {
        answer.error = std::string("The Open Dental answer is not JSON: ") + e.what();
    }
    return answer;
}

}  // namespace bw::integrations
