/*
 * Chooses the mDNS responder at compile time and returns a factory, so a new connection can be
 * made for each registration attempt.
 */
#include "server/delivery/mdns_responder.h"

#if defined(_WIN32) || defined(__APPLE__)
#include "server/delivery/dns_sd_responder.h"
#elif defined(BELLWICK_HAVE_AVAHI)
#include "server/delivery/avahi_responder.h"
#endif

namespace bw::delivery {

responder_factory system_responder_factory() {
#if defined(_WIN32) || defined(__APPLE__)
    return [] { return std::unique_ptr<mdns_responder>(std::make_unique<dns_sd_responder>()); };
#elif defined(BELLWICK_HAVE_AVAHI)
    return [] { return std::unique_ptr<mdns_responder>(std::make_unique<avahi_responder>()); };
#else
    // An empty function tests as false, which is how mdns_advertiser knows to skip the
    // advertisement.
    return {};
#endif
}

}  // namespace bw::delivery
