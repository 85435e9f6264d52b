#pragma once
// The mDNS responder on Linux: the Avahi daemon, over its client library.
#include "server/delivery/mdns_responder.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace bw::delivery {

/// Publishes one service through avahi-daemon. The daemon must be running
/// when this is created; if it restarts later, the client reconnects and
/// publishes the service again. Avahi's own thread runs the callbacks.
class avahi_responder final : public mdns_responder {
public:
    /// Throws mdns_error when the daemon cannot be reached.
    explicit avahi_responder(std::chrono::milliseconds settle_timeout = std::chrono::seconds(30),
                             std::chrono::milliseconds reconnect_delay = std::chrono::seconds(1));
    ~avahi_responder() override;
    avahi_responder(const avahi_responder&) = delete;
    avahi_responder& operator=(const avahi_responder&) = delete;

    void publish(const service_record& record) override;
    void cancel() override;

private:
    enum class phase { idle, waiting, established, failed };

    static void on_client_state(AvahiClient* client, AvahiClientState state, void* self);
    static void on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    static void on_reconnect(AvahiTimeout* timeout, void* self);

    // Avahi's thread, or another thread holding the poll lock.
    void add_service(AvahiClient* client);
    void schedule_reconnect();
    void fail(const std::string& reason);
    void release();

    void settle(phase outcome, const std::string& reason = {});

    std::chrono::milliseconds settle_timeout_;
    std::chrono::milliseconds reconnect_delay_;
    AvahiThreadedPoll* poll_ = nullptr;
    // Guarded by the poll lock once the poll runs.
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    AvahiTimeout* reconnect_ = nullptr;
    std::optional<service_record> record_;  // what stays published across reconnects

    std::mutex mutex_;  // guards the three below
    std::condition_variable settled_;
    phase phase_ = phase::idle;
    std::string error_;
    bool cancelled_ = false;
};

}  // namespace bw::delivery
