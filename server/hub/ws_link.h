#pragma once
// A WebSocket connection as the code above the transport sees it, and the
// group of connections that one I/O thread serves.
#include "server/hub/frame.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace bw::hub {

class ws_link;
using link_list = std::vector<std::shared_ptr<ws_link>>;

/// Called once when the endpoint has handled a message; `keep_open` false
/// ends the connection. The connection reads its next message only after
/// this. Any thread: the connection hands the close to the loop and the
/// next read to its I/O thread.
using message_done = std::function<void(bool keep_open)>;

/// Connections served by one I/O thread: a broadcast hands all of them one
/// frame in one step.
class link_group {
public:
    virtual ~link_group() = default;
    /// Loop thread: queues `message` on every link of `members`, each of
    /// which belongs to this group.
    virtual void deliver(const payload& message, std::shared_ptr<const link_list> members) = 0;
};

/// One WebSocket connection.
class ws_link {
public:
    virtual ~ws_link() = default;
    /// Any thread: queues one text message behind those already queued.
    /// False when the link is closed or closing.
    virtual bool send(payload message) = 0;
    /// Any thread: puts `message` ahead of every message not yet started and
    /// starts writing; until then queued messages wait (the INIT snapshot is first).
    virtual void send_first(payload message) = 0;
    /// Any thread (off the loop it is handed to the loop): closes the
    /// connection with `code` and, when given, a reason of at most 123 bytes
    /// of UTF-8 for the client. The endpoint hears of the end on the loop.
    virtual void close(int code, std::string_view reason = {}) = 0;
    /// Any thread: the group that delivers broadcasts to this link, if any.
    virtual link_group* group() { return nullptr; }
    /// The thread of group(): queues a message the group delivers, behind
    /// those already queued. Only the group calls it.
    virtual void enqueue(const payload& message) = 0;
};

}  // namespace bw::hub
