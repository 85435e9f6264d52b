// How fast one connection may send costly messages, and how many connections
// the descriptors carry.
#include "server/common/descriptor_limit.h"
#include "server/hub/message_rate.h"

#include <gtest/gtest.h>


namespace bw::hub {
namespace {

using namespace std::chrono_literals;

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
