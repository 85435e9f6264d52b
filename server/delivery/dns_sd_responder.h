#pragma once
// The mDNS responder on Windows and macOS: Bonjour, over dns_sd.h.
#include "server/delivery/mdns_responder.h"

#if defined(_WIN32)
#include <winsock2.h>
#endif
#include <dns_sd.h>

#include <atomic>
#include <chrono>

namespace bw::delivery {

/// Publishes one service through the system's Bonjour daemon; the
/// registration lasts as long as this object.
class dns_sd_responder final : public mdns_responder {
public:
    explicit dns_sd_responder(std::chrono::milliseconds settle_timeout = std::chrono::seconds(30))
        : settle_timeout_(settle_timeout) {}
    ~dns_sd_responder() override;
    dns_sd_responder(const dns_sd_responder&) = delete;
    dns_sd_responder& operator=(const dns_sd_responder&) = delete;

    void publish(const service_record& record) override;
    void cancel() override { cancelled_ = true; }

private:
    static void DNSSD_API on_registered(DNSServiceRef ref, DNSServiceFlags flags, DNSServiceErrorType error,
                                        const char* name, const char* type, const char* domain, void* self);
    void wait_for_answer();

    std::chrono::milliseconds settle_timeout_;
    DNSServiceRef ref_ = nullptr;  // the publishing thread's, then the destructor's
    std::atomic<bool> cancelled_{false};
    bool answered_ = false;
    DNSServiceErrorType result_ = kDNSServiceErr_NoError;
};

}  // namespace bw::delivery
