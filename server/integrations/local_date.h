#pragma once
// The calendar date in the server's local time zone.
#include "server/common/clock.h"

#include <string>

namespace bw::integrations {

/// `t` as a local date, YYYY-MM-DD.
std::string local_date_text(time_point t);

}  // namespace bw::integrations
