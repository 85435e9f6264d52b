#pragma once
// Device-to-device chat: the CHAT_MESSAGE a client sends over /ws.
#include "server/hub/client_protocol.h"

namespace bw {
struct paging_services;
}

namespace bw::api {

/// Loop thread: drops a message without text, without a registered sender
/// device or without `to_device_id`; otherwise stores it on one of `workers`
/// and sends CHAT_MESSAGE back on the loop to the sender's and the
/// recipient's sides, then calls `done` (false when the store failed).
void handle_chat_message(const paging_services& paging, worker_pool& workers, std::shared_ptr<hub::client_info> sender,
                         const hub::json& message, hub::message_done done);

}  // namespace bw::api
