// Client frame parsing, server frames, the send budget and the I/O thread count.
#include "server/hub/frame.h"
#include "server/hub/io_threads.h"
#include "server/hub/send_budget.h"
#include "server/hub/ws_frame_reader.h"
#include "tests/support/test_env.h"
#include "tests/support/ws_client_frame.h"

#include <gtest/gtest.h>

#include <thread>

namespace bw::hub {
namespace {

using kind = ws_frame_reader::kind;
using test::masked_frame;

// Builds a two-byte header without the mask bit. It is right only for payloads up to 125 bytes,
// because 126 and 127 in the length byte announce a longer length field.
std::string unmasked(std::uint8_t first, std::string_view payload) {
    std::string f(1, static_cast<char>(first));
    f.push_back(static_cast<char>(payload.size()));
    f.append(payload);
    return f;
}

TEST(WsFrameReader, ParsesClientFramesIntoEvents) {
    // Larger than the 65536-byte limit given to the reader. Cut into two pieces of 40000, each
    // fits alone but their sum of 80000 does not.
    const std::string big(70000, 'b');
    // In the first byte, 0x80 marks the final frame and the low four bits are the opcode: 0x01
    // starts a text message, 0x00 continues it and 0x80 ends it. Close codes are two bytes, high
    // byte first, so 03 e8 is 3 * 256 + 232 = 1000. 03 ed is 1005, which reports a close without a
    // code and must not be sent itself.
    static const struct {
        const char* name;
        std::string bytes;
        kind what;
        std::string data;
        std::uint16_t code;
    } cases[] = {
        {"text", masked_frame(0x81, "{\"event\":\"PING\"}"), kind::text, "{\"event\":\"PING\"}", 0},
        {"binary", masked_frame(0x82, "\x01\x02"), kind::binary, "\x01\x02", 0},
        {"fragmented text", masked_frame(0x01, "hel") + masked_frame(0x00, "l") + masked_frame(0x80, "o"), kind::text,
         "hello", 0},
        {"ping between fragments", masked_frame(0x01, "a") + masked_frame(0x89, "p") + masked_frame(0x80, "b"),
         kind::ping, "p", 0},
        {"16-bit length", masked_frame(0x81, std::string(300, 'x')), kind::text, std::string(300, 'x'), 0},
        {"close with code", masked_frame(0x88, std::string("\x03\xe8", 2) + "bye"), kind::close, "bye", 1000},
        {"close without code", masked_frame(0x88, ""), kind::close, "", 1005},
        {"unmasked", unmasked(0x81, "hi"), kind::error, "", 1002},
        {"reserved bit", masked_frame(0xC1, "hi"), kind::error, "", 1002},
        {"unknown opcode", masked_frame(0x83, "hi"), kind::error, "", 1002},
        {"fragmented control", masked_frame(0x09, "p"), kind::error, "", 1002},
        {"continuation without start", masked_frame(0x80, "x"), kind::error, "", 1002},
        {"new message inside a fragmented one", masked_frame(0x01, "a") + masked_frame(0x81, "b"), kind::error, "", 1002},
        {"invalid close code", masked_frame(0x88, std::string("\x03\xed", 2)), kind::error, "", 1002},
        {"one-byte close body", masked_frame(0x88, "x"), kind::error, "", 1002},
        {"text split inside a code point", masked_frame(0x01, "\xc3") + masked_frame(0x80, "\xa9"), kind::text,
         "\xc3\xa9", 0},
        {"binary that is not UTF-8", masked_frame(0x82, "\xff"), kind::binary, "\xff", 0},
        {"text that is not UTF-8", masked_frame(0x81, "{\"event\":\"\xff\"}"), kind::error, "", 1007},
        {"text ending inside a code point", masked_frame(0x01, "ok") + masked_frame(0x80, "\xc3"), kind::error, "",
         1007},
        {"close reason that is not UTF-8", masked_frame(0x88, std::string("\x03\xe8", 2) + "\xc0\xaf"), kind::error,
         "", 1002},
        {"message over the limit", masked_frame(0x81, "", 70000), kind::error, "", 1009},
        {"fragments over the limit", masked_frame(0x01, big.substr(0, 40000)) + masked_frame(0x80, big.substr(0, 40000)),
         kind::error, "", 1009},
    };
    for (const auto& c : cases) {
        // A new reader for each case, since an unfinished message or an error would carry over.
        // Only the first event is checked, which is why the ping sent between two fragments is
        // expected before the text around it.
        ws_frame_reader reader(64 * 1024);
        reader.feed(c.bytes);
        const auto ev = reader.next();
        ASSERT_TRUE(ev) << c.name;
        EXPECT_EQ(ev->what, c.what) << c.name;
        EXPECT_EQ(ev->data, c.data) << c.name;
        // The code has a meaning only for closes and errors, so the zeros in the other rows are
        // not compared.
        if (c.what == kind::close || c.what == kind::error) {
            EXPECT_EQ(ev->code, c.code) << c.name;
        }
    }
}

TEST(WsFrameReader, WaitsForWholeFramesFedAByteAtATime) {
    // A payload of 200 bytes needs the 16-bit length field, so the byte-wise feed also splits the
    // extended header.
    const std::string bytes = masked_frame(0x81, std::string(200, 'z')) + masked_frame(0x89, "p");
    ws_frame_reader reader(64 * 1024);
    std::vector<kind> seen;
    // Events are drained after every byte, so one reported too early would show up as an extra
    // entry. At the end no partial frame may remain, which idle() confirms.
    for (char b : bytes) {
        reader.feed(std::string_view(&b, 1));
        while (auto ev = reader.next()) seen.push_back(ev->what);
    }
    EXPECT_EQ(seen, (std::vector<kind>{kind::text, kind::ping}));
    EXPECT_TRUE(reader.idle());
}

TEST(WsFrameReader, ServerFramesCarryTheirLengthUnmasked) {
    // The sizes sit on both sides of each change in the header: 2 bytes up to 125, 4 up to 65535
    // and 10 from 65536 on.
    static const struct {
        std::size_t size;
        std::size_t header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (const auto& c : cases) {
        const std::string f = make_server_frame(0x1, std::string(c.size, 'p'));
        EXPECT_EQ(f.size(), c.size + c.header) << c.size;
        // 0x81 is the final-frame bit plus the text opcode 0x1 that was passed in.
        EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 0x81) << c.size;
        EXPECT_EQ(static_cast<std::uint8_t>(f[1]) & 0x80, 0) << "never masked: " << c.size;
    }
}

TEST(SendBudget, ProducersWaitWhileOverTheLimitAndGoOnOnceBelow) {
    // With nothing allowed per connection, the limit stays at the floor of 1000.
    send_budget budget({.counted_per_connection = 64 * 1024, .per_connection = 0, .at_least = 1000});
    budget.adjust(400);
    EXPECT_TRUE(budget.wait_for_room(std::chrono::milliseconds(0)));
    // 400 + 700 = 1100 is over the limit. The writer's -500 later brings it to 600, which must
    // wake the waiting thread long before its 20 seconds are up.
    budget.adjust(700);
    EXPECT_FALSE(budget.wait_for_room(std::chrono::milliseconds(30))) << "over the limit: the wait gives up";
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        budget.adjust(-500);
    });
    EXPECT_TRUE(budget.wait_for_room(std::chrono::seconds(20)));
    writer.join();
    EXPECT_EQ(budget.queued(), 600u);
}

TEST(SendBudget, TheRoomListenerHearsEachReturnBelowTheLimitOnce) {
    send_budget budget({.counted_per_connection = 64 * 1024, .per_connection = 0, .at_least = 1000});
    int heard = 0;
    budget.on_room([&] { ++heard; });
    // The running totals are 1100, 1050, 950, 850, 1150, 950, 1150 and 150. The listener is called
    // only when a step crosses from above 1000 to below it, so going from 950 to 850 stays silent.
    static const struct {
        std::int64_t delta;
        int heard;  // calls so far
    } steps[] = {{1100, 0}, {-50, 0}, {-100, 1}, {-100, 1}, {300, 1}, {-200, 2}, {200, 2}, {-1000, 3}};
    for (const auto& step : steps) {
        budget.adjust(step.delta);
        EXPECT_EQ(heard, step.heard) << "after " << step.delta << ", queued " << budget.queued();
    }
    budget.on_room({});
    budget.adjust(2000);
    budget.adjust(-2000);
    EXPECT_EQ(heard, 3) << "an empty listener stops the calls";
}

TEST(SendBudget, OneConnectionCountsOnlyItsShareAndTheLimitGrowsWithConnections) {
    send_budget budget({.counted_per_connection = 64 * 1024, .per_connection = 2048, .at_least = 256 * 1024});
    // 10 MiB queued for one client counts as 65536 bytes, so a single slow connection cannot use
    // up the budget shared by all.
    EXPECT_EQ(budget.counted(10 * 1024 * 1024), 64u * 1024) << "a stalled client fills no more than its share";
    EXPECT_EQ(budget.counted(1000), 1000u);
    EXPECT_EQ(budget.limit(), 256u * 1024);
    for (int i = 0; i < 500; ++i) budget.connection_opened();
    // 500 * 2048 = 1024000 exceeds the floor of 262144, so the number of connections now sets the
    // limit. With none open, the floor applied.
    EXPECT_EQ(budget.limit(), 500u * 2048);
}

TEST(IoThreads, FromTheEnvironmentOrTheHardware) {
    // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is
    // assumed. The default stops at four.
    const std::size_t hardware = std::clamp<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 1, 4);
    // An explicit 6 is taken although the hardware default never exceeds 4. Zero, 65 and text that
    // is not wholly a number fall back to the default instead of being adjusted.
    static const struct {
        std::optional<std::string> env;
        std::size_t expected;  // 0: the hardware default
    } cases[] = {{std::nullopt, 0}, {"1", 1}, {"6", 6}, {"0", 0}, {"65", 0}, {"two", 0}, {"3x", 0}};
    for (const auto& c : cases) {
        // The variable changes from case to case within one process, so default_io_threads() has
        // to read it at every call. A cached result would fail here.
        test::scoped_env env("BW_IO_THREADS", c.env);
        EXPECT_EQ(default_io_threads(), c.expected ? c.expected : hardware) << c.env.value_or("(unset)");
    }
}

}  // namespace
}  // namespace bw::hub
