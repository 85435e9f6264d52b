// Client WebSocket messages through the protocol handler: one connection
// opens, sends each line of the input as one text message, and closes.
#include "fuzz/fuzz_app.h"
#include "server/hub/client_protocol.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace bw;

// Records what the server sends; the protocol sees a live connection.
class recording_link final : public hub::ws_link {
public:
    bool send(hub::payload message) override {
        if (closed) return false;
        bytes += message->bytes.size();
        return true;
    }
    void send_first(hub::payload message) override { send(std::move(message)); }
    void close(int, std::string_view) override { closed = true; }
    void enqueue(const hub::payload& message) override { send(message); }

    std::size_t bytes = 0;
    bool closed = false;
};

struct target {
    target() {
        // A second screen, registered, so direct chat messages have somewhere to go.
        auto& protocol = app.protocol();
        protocol.on_open(peer, "127.0.0.2");
        protocol.on_text(peer, R"({"event":"REGISTER","device_id":"desk-2","device_name":"Front desk"})",
                         [](bool) {});
        app.loop().drain();
    }
    fuzz::fuzz_app app;
    std::shared_ptr<recording_link> peer = std::make_shared<recording_link>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static target t;
    fuzz::slow_unit_guard timed;
    auto& protocol = t.app.protocol();
    auto link = std::make_shared<recording_link>();
    protocol.on_open(link, "127.0.0.1");
    t.app.loop().drain();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    bool open = true;
    while (open && !link->closed && !rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view message = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        protocol.on_text(link, message, [&open](bool keep_open) { open = keep_open; });
        t.app.loop().drain();
    }
    protocol.on_close(link.get());
    t.app.loop().drain();
    return 0;
}
