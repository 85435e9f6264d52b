// Which browser pages may open a WebSocket, how fast one connection may send
// costly messages, and how many connections the descriptors carry.
#include "server/common/descriptor_limit.h"
#include "server/hub/message_rate.h"
#include "server/hub/ws_admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bw::hub {
namespace {

using namespace std::chrono_literals;

TEST(WsOrigin, OwnHostAtAnyPortLoopbackNamesAndNoOriginAreAllowed) {
    static const struct {
        std::optional<std::string> origin;
        const char* host;
        bool allowed;
    } cases[] = {
        {std::nullopt, "192.168.1.20:8000", true},
        {"http://192.168.1.20:8000", "192.168.1.20:8000", true},
        {"http://192.168.1.20:8001", "192.168.1.20:8000", true},  // the phone page on base port + 1
        {"https://192.168.1.20", "192.168.1.20:8000", true},
        {"http://FRONT-DESK.local:8001", "front-desk.local:8000", true},
        {"http://localhost:3000", "192.168.1.20:8000", true},
        {"http://127.0.0.1:9999", "192.168.1.20:8000", true},
        {"http://127.8.9.10", "192.168.1.20:8000", true},
        {"http://[::1]:8001", "192.168.1.20:8000", true},
        {"http://[fe80::1]:8001", "[fe80::1]:8000", true},
        {"http://evil.example", "192.168.1.20:8000", false},
        {"http://192.168.1.21:8000", "192.168.1.20:8000", false},
        {"http://192.168.1.20.evil.example", "192.168.1.20:8000", false},
        {"http://localhost.evil.example", "192.168.1.20:8000", false},
        {"http://127.evil.example", "192.168.1.20:8000", false},
        {"null", "192.168.1.20:8000", false},
        {"", "192.168.1.20:8000", false},
        {"file://192.168.1.20", "192.168.1.20:8000", false},
        {"http://evil.example", "", false},
    };
    for (const auto& c : cases) {
        const std::string* origin = c.origin ? &*c.origin : nullptr;
        EXPECT_EQ(origin_allowed(origin, c.host), c.allowed) << c.origin.value_or("(none)") << " on " << c.host;
    }
}

TEST(MessageRate, TwentyPerSecondPassAndTheTwentyFirstDoesNot) {
    message_rate rate;
    const steady_point start = std::chrono::steady_clock::now();
    for (int i = 0; i < message_rate::PER_SECOND; ++i) EXPECT_TRUE(rate.allow(start + i * 10ms)) << i;
    EXPECT_FALSE(rate.allow(start + 500ms));

    message_rate steady;
    for (int second = 0; second < 5; ++second)
        for (int i = 0; i < message_rate::PER_SECOND; ++i)
            EXPECT_TRUE(steady.allow(start + second * 1s + i * 40ms)) << second << "/" << i;
}

TEST(DescriptorLimit, ConnectionsLeaveTheReserveForTheDatabase) {
    static const struct {
        std::size_t soft_limit, wanted, expected;
    } cases[] = {
        {1048576, 1000, 1000},
        {1024, 1000, 1024 - DESCRIPTOR_RESERVE},
        {256, 1000, 256 - DESCRIPTOR_RESERVE},
        {200, 1000, 100},  // too few for the whole reserve: half of them
        {1, 1000, 1},
        {1048576, 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connections_within(c.soft_limit, c.wanted), c.expected) << c.soft_limit << " / " << c.wanted;
}

}  // namespace
}  // namespace bw::hub
