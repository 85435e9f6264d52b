#pragma once
// The client WebSocket protocol on /ws: INIT, REGISTER, PING/PONG, chat hook.
#include "server/context/device_services.h"
#include "server/context/staff_services.h"
#include "server/hub/connection_manager.h"
#include "server/hub/message_rate.h"
#include "server/hub/ws_limits.h"

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace bw {
class worker_pool;
}

namespace bw::hub {

/// Longest device id, in ASCII characters; a longer or non-ASCII id is refused.
inline constexpr std::size_t MAX_DEVICE_ID = 128;
/// Longest device, room and user name, in code points; longer ones are cut.
inline constexpr std::size_t MAX_SHOWN_NAME = 64;

/// Handles a CHAT_MESSAGE from `sender` (loop thread), waiting on `workers`
/// for the database. Must call `done`.
using chat_handler = std::function<void(worker_pool& workers, std::shared_ptr<client_info> sender,
                                        const json& message, message_done done)>;

/// Handles an ACK or ON_MY_WAY from `screen` (loop thread), waiting on
/// `workers` for the database. Must call `done`.
using page_answer_handler = chat_handler;

/// The protocol of one server run: database reads wait on that run's
/// `workers`; sessions and user names come from `staff`.
class client_protocol {
public:
    client_protocol(const device_services& devices, const staff_services& staff, worker_pool& workers)
        : devices_(devices), staff_(staff), workers_(workers) {}
    client_protocol(const client_protocol&) = delete;
    client_protocol& operator=(const client_protocol&) = delete;

    /// Loop thread: a socket was accepted. Adds the registry entry, sends
    /// the INIT snapshot first and pushes statistics.
    void on_open(const std::shared_ptr<ws_link>& link, const std::string& ip);
    /// Loop thread: one text message from the client.
    void on_text(const std::shared_ptr<ws_link>& link, std::string_view text, message_done done);
    /// Loop thread: the connection ended (closed, failed or refused).
    void on_close(const ws_link* link);

    void set_chat_handler(chat_handler handler) { chat_ = std::move(handler); }
    void set_page_answer_handler(page_answer_handler handler) { page_answers_ = std::move(handler); }

private:
    void handle_register(const std::shared_ptr<client_info>& entry, const json& message, message_done done);
    void send_init(const std::shared_ptr<ws_link>& link);
    /// Counts a REGISTER, CHAT_MESSAGE, ACK or ON_MY_WAY; past the rate the connection is closed 1008.
    bool within_rate(const std::shared_ptr<ws_link>& link, const client_info& entry);

    device_services devices_;
    staff_services staff_;
    worker_pool& workers_;
    chat_handler chat_;
    page_answer_handler page_answers_;
    std::unordered_map<const ws_link*, message_rate> rates_;  // loop thread only
};

/// The INIT snapshot as read from the database (any thread).
json build_init_snapshot(const store::database& db);

}  // namespace bw::hub
