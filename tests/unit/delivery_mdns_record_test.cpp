// The advertised service record and the banner logged once it is registered.
#include "server/config/constants.h"
#include "server/delivery/mdns_record.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bw::delivery {
namespace {

TEST(MdnsRecord, BellwickServiceOnThePort) {
    const auto r = bellwick_service(8000);
    EXPECT_EQ(r.instance, "Bellwick");
    EXPECT_EQ(r.type, "_bellwick._tcp");
    EXPECT_EQ(r.domain, "local");
    EXPECT_EQ(r.port, 8000);
    // A vector of pairs rather than a map, so the comparison also fixes the order of the entries.
    const std::vector<std::pair<std::string, std::string>> txt = {{"version", "4.0"}, {"path", "/ws"}};
    EXPECT_EQ(r.txt, txt) << "version first, then path";
    // The record keeps the parts separate while the constants hold the joined form with a final
    // dot, here "Bellwick._bellwick._tcp.local.". The check stops the two from drifting apart.
    EXPECT_EQ(r.instance + "." + r.type + "." + r.domain + ".", SERVICE_NAME);
    EXPECT_EQ(r.type + "." + r.domain + ".", SERVICE_TYPE);
    EXPECT_EQ(bellwick_service(9000).port, 9000);
}

// The cases differ in the length of both fields, so the right border shows whether the padding
// adapts: 12 address characters get 14 blanks and 9 get 17, while a 4-digit port gets 30 and a
// 5-digit one 29.
TEST(MdnsBanner, DrawnExactly) {
    static const struct {
        const char* ip;
        std::uint16_t port;
        const char* banner;
    } cases[] = {
        {"192.168.1.20", 8000,
         "\n"
         "╔══════════════════════════════════════════════════╗\n"
         "║  Bellwick Server v4.0 — ONLINE                   ║\n"
         "║  LAN Address : http://192.168.1.20              ║\n"
         "║  Port        : 8000                              ║\n"
         "║  mDNS Name   : bellwick.local                    ║\n"
         "║  All tablets on this Wi-Fi can auto-connect.     ║\n"
         "╚══════════════════════════════════════════════════╝"},
        {"127.0.0.1", 65534,
         "\n"
         "╔══════════════════════════════════════════════════╗\n"
         "║  Bellwick Server v4.0 — ONLINE                   ║\n"
         "║  LAN Address : http://127.0.0.1                 ║\n"
         "║  Port        : 65534                             ║\n"
         "║  mDNS Name   : bellwick.local                    ║\n"
         "║  All tablets on this Wi-Fi can auto-connect.     ║\n"
         "╚══════════════════════════════════════════════════╝"},
    };
    for (const auto& c : cases) EXPECT_EQ(mdns_banner(c.ip, c.port), c.banner) << c.ip << ":" << c.port;
}

TEST(MdnsBanner, FieldWidths) {
    // The address is padded to 26 characters and the port to 34, after their labels.
    const auto banner = mdns_banner("10.0.0.5", 8000);
    std::istringstream lines(banner);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // One empty line from the leading break, then seven drawn ones: two borders and five rows of
    // text.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], "") << "the message starts with a line break";
    // The 8 characters of the address leave 18 blanks out of 26. Only the padded field is counted,
    // since the box characters take several bytes each in UTF-8.
    EXPECT_EQ(all[3], "║  LAN Address : http://" + std::string("10.0.0.5") + std::string(26 - 8, ' ') + "║");
    EXPECT_EQ(all[4], "║  Port        : 8000" + std::string(34 - 4, ' ') + "║");
}

}  // namespace
}  // namespace bw::delivery
