#pragma once
// The small interface over the platform's mDNS/DNS-SD responder: Avahi on
// Linux, dns_sd (Bonjour) on Windows and macOS.
#include "server/delivery/mdns_record.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace bw::delivery {

/// A responder that cannot be reached or refuses the record; what() is the reason.
class mdns_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One connection to the responder holding at most one registered service.
/// Destroying it withdraws the service and closes the connection; that never fails.
class mdns_responder {
public:
    virtual ~mdns_responder() = default;
    /// Registers `record` and returns once the responder has probed and
    /// announced the name. Throws mdns_error on failure, or when cancel() came first.
    virtual void publish(const service_record& record) = 0;
    /// Makes a publish() that is waiting give up. Any thread.
    virtual void cancel() = 0;
};

/// Connects to a responder; throws mdns_error when none can be reached.
using responder_factory = std::function<std::unique_ptr<mdns_responder>()>;

/// The platform's responder, or an empty factory in a build without one.
responder_factory system_responder_factory();

}  // namespace bw::delivery
