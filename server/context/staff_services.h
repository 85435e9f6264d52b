#pragma once
// What the staff handlers and the access checks use.
#include "server/common/clock.h"
#include "server/store/db.h"

namespace bw {

/// Who may do what: staff users, their sessions and the admin key, all kept
/// in the database; the clock dates sessions, which last `session_ttl_days`.
struct staff_services {
    store::database& db;
    const bw::clock& clock;
    int session_ttl_days;
};

}  // namespace bw
