#pragma once
// Staff chat over REST: sending as the signed-in user, and the history that
// user may read.
#include "server/http/route.h"

#include <cstdint>
#include <optional>
#include <string>

namespace bw::api {

extern const http::model chat_send_model;  // ChatSend

/// Marks messages sent over REST in `sender_device_id`.
inline constexpr const char* REST_SENDER_DEVICE = "__staff__";

/// POST /chat/send: stores the message, then delivers CHAT on the loop.
http::response chat_send(http::call& c);
/// GET /chat/history: the newest `limit` readable messages, oldest first.
http::response chat_history(http::call& c);

}  // namespace bw::api
