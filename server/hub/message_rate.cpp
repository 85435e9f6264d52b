/*
 * Limits messages per fixed one-second window; refused messages count but don't extend it.
 */
#include "server/hub/message_rate.h"

namespace bw::hub {

bool message_rate::allow(steady_point now) {
    if (count_ == 0 || now - window_start_ >= std::chrono::seconds(1)) {
        window_start_ = now;
        count_ = 0;
    }
    return ++count_ <= PER_SECOND;
}

}  // namespace bw::hub
