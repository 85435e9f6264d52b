#if defined(BELLWICK_HAVE_AVAHI) && !defined(_WIN32) && !defined(__APPLE__)

#include "server/delivery/avahi_responder.h"

#include "server/config/logging.h"

#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

namespace bw::delivery {

namespace {

avahi_responder& self_of(void* p) { return *static_cast<avahi_responder*>(p); }

// The daemon sends a list's strings in reverse order (checked on the wire), and
// avahi_string_list_add_pair prepends: adding them first to last comes out right.
AvahiStringList* txt_list(const service_record& record) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : record.txt) list = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
    return list;
}

class poll_lock {
public:
    explicit poll_lock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~poll_lock() { avahi_threaded_poll_unlock(poll_); }
    poll_lock(const poll_lock&) = delete;
    poll_lock& operator=(const poll_lock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

}  // namespace

avahi_responder::avahi_responder(std::chrono::milliseconds settle_timeout, std::chrono::milliseconds reconnect_delay)
    : settle_timeout_(settle_timeout), reconnect_delay_(reconnect_delay) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw mdns_error("cannot create the Avahi event loop");
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    reconnect_ = api->timeout_new(api, nullptr, &avahi_responder::on_reconnect, this);
    int error = AVAHI_OK;
    // The daemon must be there now; only a later restart is waited for.
    client_ = avahi_client_new(api, AvahiClientFlags(0), &avahi_responder::on_client_state, this, &error);
    std::string refusal;
    if (!reconnect_) refusal = "cannot create the Avahi event loop";
    else if (!client_) refusal = avahi_strerror(error);
    else if (avahi_threaded_poll_start(poll_) < 0) refusal = "cannot start the Avahi event loop";
    if (!refusal.empty()) {
        release();
        throw mdns_error(refusal);
    }
}

avahi_responder::~avahi_responder() { release(); }

void avahi_responder::release() {
    avahi_threaded_poll_stop(poll_);  // from here on this thread is the only user
    if (group_) avahi_entry_group_free(group_);  // withdraws the service at once
    if (client_) avahi_client_free(client_);
    if (reconnect_) avahi_threaded_poll_get(poll_)->timeout_free(reconnect_);
    avahi_threaded_poll_free(poll_);
    group_ = nullptr;
    client_ = nullptr;
    reconnect_ = nullptr;
    poll_ = nullptr;
}

void avahi_responder::publish(const service_record& record) {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) throw mdns_error("registration cancelled");
        phase_ = phase::waiting;
    }
    {
        poll_lock lock(poll_);
        record_ = record;
        // While the daemon is still settling its host name, the running state adds it.
        if (client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) add_service(client_);
    }
    std::unique_lock lock(mutex_);
    const bool settled =
        settled_.wait_for(lock, settle_timeout_, [this] { return phase_ != phase::waiting || cancelled_; });
    if (phase_ == phase::established) return;
    if (cancelled_) throw mdns_error("registration cancelled");
    if (!settled) throw mdns_error("the mDNS responder did not confirm the registration");
    throw mdns_error(error_);
}

void avahi_responder::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    settled_.notify_all();
}

void avahi_responder::on_client_state(AvahiClient* client, AvahiClientState state, void* p) {
    auto& self = self_of(p);
    self.client_ = client;  // callbacks can come before avahi_client_new returns
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            if (self.record_) self.add_service(client);
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            // The daemon is choosing its host name again; publish anew once it runs.
            if (self.group_) avahi_entry_group_reset(self.group_);
            break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) self.schedule_reconnect();
            else self.fail(avahi_strerror(avahi_client_errno(client)));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;  // waiting for the daemon to come back
    }
}

void avahi_responder::on_group_state(AvahiEntryGroup* group, AvahiEntryGroupState state, void* p) {
    auto& self = self_of(p);
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self.settle(phase::established);
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self.fail(avahi_strerror(AVAHI_ERR_COLLISION));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self.fail(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void avahi_responder::on_reconnect(AvahiTimeout*, void* p) {
    auto& self = self_of(p);
    // Freeing the client frees its entry group too.
    if (self.client_) avahi_client_free(self.client_);
    self.client_ = nullptr;
    self.group_ = nullptr;
    int error = AVAHI_OK;
    // NO_FAIL: while the daemon is away the new client waits for it to return.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(self.poll_), AVAHI_CLIENT_NO_FAIL,
                                           &avahi_responder::on_client_state, p, &error);
    if (!client) {
        self.fail(avahi_strerror(error));
        return;
    }
    self.client_ = client;
}

void avahi_responder::schedule_reconnect() {
    // The client cannot be freed inside its own callback; do it from a timeout.
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(reconnect_delay_.count()), 0);
    avahi_threaded_poll_get(poll_)->timeout_update(reconnect_, &when);
}

void avahi_responder::add_service(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(client, &avahi_responder::on_group_state, this);
        if (!group_) {
            fail(avahi_strerror(avahi_client_errno(client)));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group_)) return;
    const auto& r = *record_;
    AvahiStringList* txt = txt_list(r);
    // The host is left to the daemon: its host name + ".local" and the addresses it serves.
    int result =
        avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0),
                                             r.instance.c_str(), r.type.c_str(), r.domain.c_str(), nullptr, r.port, txt);
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) fail(avahi_strerror(result));
}

void avahi_responder::fail(const std::string& reason) {
    // Give the service up: nothing is published again after a failure.
    record_.reset();
    if (group_) avahi_entry_group_reset(group_);
    settle(phase::failed, reason);
}

void avahi_responder::settle(phase outcome, const std::string& reason) {
    std::lock_guard lock(mutex_);
    if (phase_ == phase::waiting) {
        phase_ = outcome;
        error_ = reason;
        settled_.notify_all();
    } else if (phase_ == phase::established && outcome == phase::failed) {
        static const auto log = logging::get("mdns");
        log->warn("mDNS failed (non-fatal): {}", reason);
        phase_ = phase::failed;
    }
}

}  // namespace bw::delivery

#endif
