/*
 * Formats a time point as a calendar day in the server's time zone; localtime_r keeps concurrent
 * callers apart.
 */
#include "server/integrations/local_date.h"

#include <ctime>

namespace bw::integrations {

std::string local_date_text(time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace bw::integrations
