// The addresses logged at start: with and without a LAN address (the
// server's own interface lookup over an injected list), and QR codes only
// on a terminal.
#include "server/config/logging.h"
#include "server/delivery/address_announcer.h"
#include "server/delivery/terminal_qr.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace bw::delivery {
namespace {

using namespace std::chrono_literals;

// Checks which address lan_address_among() picks, what the announcer logs and draws, and how a QR
// code looks as terminal text. The fixture hangs a capture sink on the logger for each test and
// takes it off afterwards, and server_lines() filters what the sink caught. Interfaces come from a
// list or callback in the test, so the results do not depend on the machine's network. The
// TerminalQr tests need no fixture; the last one turns the text into an image and has zbarimg
// decode it.
class AddressAnnouncer : public ::testing::Test {
protected:
    void SetUp() override {
        logging::setup(std::filesystem::temp_directory_path());
        sink_ = std::make_shared<test::log_capture>();
        logging::add_capture_sink(sink_);
    }
    void TearDown() override { logging::remove_capture_sink(sink_); }
    std::vector<std::string> server_lines() {
        std::vector<std::string> out;
        for (const auto& line : sink_->lines())
            if (line.find(":server:") != std::string::npos) out.push_back(line);
        return out;
    }
    std::shared_ptr<test::log_capture> sink_;
};

TEST_F(AddressAnnouncer, LanAddressChosenAmongTheInterfaces) {
    // An entry is passed over when its third field is false, even if its address is preferred, or
    // when its fourth is true. A 169.254 address loses to an ordinary one, but is taken when it is
    // the preferred one. A preferred address that is not in the list counts for nothing, as the
    // last case shows.
    static const struct {
        std::vector<interface_address> interfaces;
        std::string preferred;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"lo", "127.0.0.1", true, true}, {"eth0", "10.20.0.7", true, false}}, "127.0.0.1", "10.20.0.7"},
        {{{"eth0", "10.20.0.7", true, false}, {"wlan0", "192.168.77.4", true, false}}, "192.168.77.4", "192.168.77.4"},
        {{{"eth0", "10.20.0.7", false, false}, {"wlan0", "192.168.77.4", true, false}}, "10.20.0.7", "192.168.77.4"},
        {{{"eth0", "169.254.3.3", true, false}, {"wlan0", "192.168.77.4", true, false}}, "", "192.168.77.4"},
        {{{"eth0", "169.254.3.3", true, false}}, "169.254.3.3", "169.254.3.3"},  // the route's own choice
        {{{"lo", "127.0.0.1", true, true}}, "127.0.0.1", std::nullopt},
        {{{"eth0", "10.20.0.7", false, false}}, "", std::nullopt},
        {{}, "10.20.0.7", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = lan_address_among(c.interfaces, c.preferred);
        EXPECT_EQ(got, c.expected) << "preferred " << c.preferred << ", first " <<
            (c.interfaces.empty() ? "none" : c.interfaces[0].address);
    }
}

TEST_F(AddressAnnouncer, LogsBothAddressesAtOnceAndDrawsCodesForTheTerminal) {
    std::vector<std::string> drawn;
    address_announcer announcer([&drawn](const std::string& text) { drawn.push_back(text); },
                                [] { return std::vector<interface_address>{{"lo", "127.0.0.1", true, true},
                                                                           {"eth0", "10.20.0.7", true, false}}; });
    // The log is compared without waiting, so both lines must be out when start() returns. The
    // second address uses the next port, 8001.
    announcer.start(8000);
    const std::vector<std::string> expected = {"INFO:server:Room grid for tablets: http://10.20.0.7:8000/",
                                               "INFO:server:Phone list for phones: http://10.20.0.7:8001/"};
    EXPECT_EQ(server_lines(), expected);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_NE(drawn[0].find("http://10.20.0.7:8000/\n" + terminal_qr("http://10.20.0.7:8000/")), std::string::npos);
    EXPECT_NE(drawn[1].find("http://10.20.0.7:8001/\n" + terminal_qr("http://10.20.0.7:8001/")), std::string::npos);
}

TEST_F(AddressAnnouncer, WithoutALanAddressSaysSoThenLogsThemOnceOneAppears) {
    // Declared before the announcer, whose callback refers to them, so they outlive it; m guards
    // the list because the announcer looks while the test changes it.
    std::mutex m;
    std::vector<interface_address> now = {{"lo", "127.0.0.1", true, true}};
    std::atomic<int> looks{0};
    address_announcer announcer({}, [&] {
        ++looks;
        std::lock_guard lock(m);
        return now;
    }, 5ms);
    announcer.start(9000);
    ASSERT_EQ(server_lines().size(), 1u);
    EXPECT_EQ(server_lines()[0].rfind("WARNING:server:No LAN address: tablets cannot reach this PC yet", 0), 0u)
        << server_lines()[0];
    // After three looks, a warning repeated at each look would have shown up in the log.
    ASSERT_TRUE(test::eventually([&] { return looks >= 3; })) << "looks again";
    EXPECT_EQ(server_lines().size(), 1u) << "said once";
    {
        std::lock_guard lock(m);
        now.push_back({"wlan0", "192.168.77.4", true, false});
    }
    ASSERT_TRUE(test::eventually([&] { return server_lines().size() == 3; }));
    EXPECT_EQ(server_lines()[1], "INFO:server:Room grid for tablets: http://192.168.77.4:9000/");
    EXPECT_EQ(server_lines()[2], "INFO:server:Phone list for phones: http://192.168.77.4:9001/");
    // The look that found the address is already counted here, so a single further look before
    // stop() returns would fail the check.
    const int seen = looks;
    announcer.stop();
    EXPECT_EQ(looks, seen) << "stops looking once announced";
}

TEST(TerminalQr, OnlyATerminalGetsTheCodes) {
    int master = -1, slave = -1;
    // The slave end of a pseudo-terminal is a terminal to the process; what is written there can
    // be read from the master end.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int devnull = ::open("/dev/null", O_WRONLY);
    EXPECT_TRUE(terminal_qr_sink(slave)) << "a terminal";
    EXPECT_FALSE(terminal_qr_sink(pipe_ends[1])) << "a pipe";
    EXPECT_FALSE(terminal_qr_sink(devnull)) << "a file";
    const auto sink = terminal_qr_sink(slave);
    sink("qr\n");
    char got[8] = {};
    // Two bytes only: the terminal may turn the newline into a carriage return and a newline.
    EXPECT_EQ(::read(master, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "qr");
    for (int fd : {master, slave, pipe_ends[0], pipe_ends[1], devnull}) ::close(fd);
}

TEST(TerminalQr, HalfBlocksWithAQuietZone) {
    const std::string code = terminal_qr("http://10.20.0.7:8000/");
    ASSERT_FALSE(code.empty());
    std::vector<std::string> rows;
    std::size_t start = 0;
    // Counts only lines that end in a newline, so the drawing must end with one too to reach 17.
    for (std::size_t end; (end = code.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(code.substr(start, end - start));
    // 25 modules (version 2) plus 4 on each side: 33 columns, 17 lines of two rows.
    ASSERT_EQ(rows.size(), 17u);
    const std::string full = "\u2588";
    std::string quiet_line;
    for (int i = 0; i < 33; ++i) quiet_line += full;
    // The four quiet module rows on top fill two text lines.
    EXPECT_EQ(rows[0], quiet_line) << "two light rows on top";
    EXPECT_EQ(rows[1], quiet_line);
    // The last line is left out: 33 module rows are an odd number, so it holds one row and is
    // drawn with upper halves.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        EXPECT_EQ(rows[i].rfind(full + full + full + full, 0), 0u) << "light left margin: " << rows[i];
    std::string last_line;
    for (int i = 0; i < 33; ++i) last_line += "\u2580";
    EXPECT_EQ(rows.back(), last_line) << "the last quiet row, its lower half the terminal's own";
    EXPECT_NE(code.find("\u2580"), std::string::npos);
    EXPECT_NE(code.find("\u2584"), std::string::npos);
    EXPECT_NE(code.find(' '), std::string::npos) << "dark modules";
}

// The terminal's picture of a code: light half blocks white, the rest black,
// eight pixels a module, as a PGM file.
std::filesystem::path picture_of(const std::string& code) {
    // Each text line adds two module rows: 17 lines give 34, the last one dark, and an image 264
    // pixels wide and 272 high.
    std::vector<std::vector<bool>> light;  // module rows
    std::size_t start = 0;
    for (std::size_t end; (end = code.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = code.substr(start, end - start);
        std::vector<bool> top, bottom;
        for (std::size_t i = 0; i < line.size();) {
            // A space is one byte, a block glyph three in UTF-8, hence the different steps.
            if (line[i] == ' ') {
                top.push_back(false);
                bottom.push_back(false);
                ++i;
                continue;
            }
            const std::string glyph = line.substr(i, 3);
            top.push_back(glyph == "\u2588" || glyph == "\u2580");
            bottom.push_back(glyph == "\u2588" || glyph == "\u2584");
            i += 3;
        }
        light.push_back(top);
        light.push_back(bottom);
    }
    constexpr int SCALE = 8;
    // Takes the first row's width for all rows; at() throws when the drawing has no line.
    const auto width = light.at(0).size() * SCALE;
    const auto height = light.size() * SCALE;
    // The process id keeps test processes running side by side from writing to the same file; the
    // caller removes it.
    const auto file = std::filesystem::temp_directory_path() / ("bw-qr-" + std::to_string(::getpid()) + ".pgm");
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) out.put(light[y / SCALE][x / SCALE] ? char(255) : char(0));
    // The stream closes as the function returns, so the file is complete before zbarimg opens it.
    return file;
}

TEST(TerminalQr, APhoneReadsTheAddressOffTheScreen) {
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) {
        if (test::in_ci()) FAIL() << "CI needs zbarimg (zbar-tools)";
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    }
    // 22 and 29 characters, so a longer address is covered too.
    for (const std::string url : {"http://10.20.0.7:8000/", "http://192.168.177.254:65001/"}) {
        const auto file = picture_of(terminal_qr(url));
        std::string decoded;
        // If the command cannot be started, decoded stays empty and the comparison fails.
        if (FILE* zbar = ::popen(("zbarimg --quiet --raw '" + file.string() + "'").c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, zbar)) decoded += buffer;
            ::pclose(zbar);
        }
        std::filesystem::remove(file);
        EXPECT_EQ(decoded, url + "\n");
    }
}

}  // namespace
}  // namespace bw::delivery
