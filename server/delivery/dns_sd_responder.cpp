/*
 * Registers one service with the Bonjour daemon and blocks until the daemon answers. publish
 * starts the registration, then wait_for_answer watches the daemon's socket and lets the library
 * call on_registered, which stores the outcome for publish to read. That callback runs on the
 * publishing thread, so answered_ and result_ need no lock, while cancelled_ is atomic because
 * cancel may come from another thread. The registration lasts until the destructor releases ref_.
 */
#if defined(_WIN32) || defined(__APPLE__)

#include "server/delivery/dns_sd_responder.h"

#include <string>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <sys/select.h>

#include <cerrno>
#endif

namespace bw::delivery {

namespace {

// kDNSServiceErr_ServiceNotRunning, which older dns_sd.h headers lack.
constexpr DNSServiceErrorType SERVICE_NOT_RUNNING = -65563;

std::string describe(DNSServiceErrorType error) {
    switch (error) {
        case kDNSServiceErr_NameConflict: return "the service name is already taken on the network";
        case SERVICE_NOT_RUNNING: return "the Bonjour service is not running";
        default: return "Bonjour error " + std::to_string(error);
    }
}

class txt_record {
public:
    explicit txt_record(const service_record& record) {
        // With size 0 and no buffer the library allocates and grows the storage itself, so the
        // destructor has to deallocate it, and a copy would free it twice.
        TXTRecordCreate(&txt_, 0, nullptr);
        for (const auto& [key, value] : record.txt)
            TXTRecordSetValue(&txt_, key.c_str(), static_cast<uint8_t>(value.size()), value.data());
    }
    ~txt_record() { TXTRecordDeallocate(&txt_); }
    txt_record(const txt_record&) = delete;
    txt_record& operator=(const txt_record&) = delete;
    uint16_t length() const { return TXTRecordGetLength(&txt_); }
    const void* bytes() const { return TXTRecordGetBytesPtr(&txt_); }

private:
    TXTRecordRef txt_;
};

}  // namespace

dns_sd_responder::~dns_sd_responder() {
    if (ref_) DNSServiceRefDeallocate(ref_);  // withdraws the service
}

void dns_sd_responder::publish(const service_record& record) {
    const txt_record txt(record);
    // NoAutoRename turns a name clash into an error instead of a silent rename. The null host
    // stands for this machine's own name, and the port goes in network byte order.
    const DNSServiceErrorType error = DNSServiceRegister(
        &ref_, kDNSServiceFlagsNoAutoRename, kDNSServiceInterfaceIndexAny, record.instance.c_str(),
        record.type.c_str(), record.domain.c_str(), nullptr, htons(record.port), txt.length(), txt.bytes(),
        &dns_sd_responder::on_registered, this);
    if (error != kDNSServiceErr_NoError) {
        // A failed call leaves no usable handle; null keeps the destructor from deallocating it.
        ref_ = nullptr;
        throw mdns_error(describe(error));
    }
    wait_for_answer();
    if (result_ != kDNSServiceErr_NoError) throw mdns_error(describe(result_));
}

void dns_sd_responder::wait_for_answer() {
    const auto deadline = std::chrono::steady_clock::now() + settle_timeout_;
    const auto fd = DNSServiceRefSockFD(ref_);
    while (!answered_) {
        if (cancelled_) throw mdns_error("registration cancelled");
        if (std::chrono::steady_clock::now() >= deadline)
            throw mdns_error("the mDNS responder did not confirm the registration");
        // select overwrites the set and may change the timeout, so both are built afresh each
        // round.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval tick{0, 200000};  // look at the cancel flag five times a second
        const int ready = select(static_cast<int>(fd) + 1, &readable, nullptr, nullptr, &tick);
#if !defined(_WIN32)
        // A signal only cut the wait short; the next round checks the cancel flag and the deadline
        // again.
        if (ready < 0 && errno == EINTR) continue;
#endif
        if (ready < 0) throw mdns_error("lost the connection to the mDNS responder");
        if (ready == 0) continue;
        // Calls on_registered from inside this call, which sets answered_ and so ends the loop.
        const DNSServiceErrorType error = DNSServiceProcessResult(ref_);
        if (error != kDNSServiceErr_NoError) throw mdns_error(describe(error));
    }
}

void DNSSD_API dns_sd_responder::on_registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error,
                                               const char*, const char*, const char*, void* self) {
    auto& responder = *static_cast<dns_sd_responder*>(self);
    responder.answered_ = true;
    responder.result_ = error;
}

}  // namespace bw::delivery

#endif
