#pragma once
// What a WebSocket endpoint does with its connections.
#include "server/hub/ws_link.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bw::hub {

/// The endpoint's side of its connections; every handler runs on the loop thread.
struct ws_handlers {
    std::function<void(const std::shared_ptr<ws_link>& link, const std::string& ip)> open;
    std::function<void(const std::shared_ptr<ws_link>& link, std::string_view text, message_done done)> text;
    std::function<void(const ws_link* link)> close;
    bool init_first = true;  // writes wait for send_first (the INIT snapshot)
};

}  // namespace bw::hub
