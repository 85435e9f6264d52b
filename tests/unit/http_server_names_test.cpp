// Which Host headers name this server and which page origins may use it:
// nothing a page elsewhere, or one re-pointed at the server by DNS, can claim.
#include "server/http/server_names.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bw::http {
namespace {

// The lookup is passed in, so the results don't depend on the machine running the tests. IPv6
// addresses are given in brackets, as they appear in a Host header. The ports are the base port
// and the one after it.
std::unique_ptr<server_names> lan_server(std::vector<std::string> extra_hosts = {},
                                         std::vector<std::string> extra_origins = {}) {
    auto names = std::make_unique<server_names>(std::move(extra_hosts), std::move(extra_origins), [] {
        return std::vector<std::string>{"192.168.1.20", "[fe80::1]", "front-desk", "front-desk.local"};
    });
    names->set_ports({8000, 8001});
    return names;
}

TEST(ServerNames, HostHeadersNamingThisMachineAreTakenOthersAreNot) {
    static const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"192.168.1.20:8000", true},
        {"192.168.1.20", true},
        {"192.168.1.20:9999", true},  // the port is the listener's business
        {"FRONT-DESK.local:8000", true},
        {"front-desk.local.", true},
        {"front-desk:8001", true},
        {"localhost:8000", true},
        {"127.0.0.1", true},
        {"127.8.9.10:8000", true},
        {"[::1]:8000", true},
        {"[fe80::1]:8000", true},
        {"evil.example", false},
        {"evil.example:8000", false},
        {"192.168.1.21:8000", false},
        {"192.168.1.20.evil.example", false},
        {"app.localhost:8000", false},
        {"evillocalhost", false},
        {"localhost.evil.example", false},
        {"127.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"[::2]:8000", false},
        {"", false},
        {"192.168.1.20:80x", false},
        {"192.168.1.20:70000", false},
        {"user@192.168.1.20", false},
    };
    const auto names = lan_server();
    for (const auto& c : cases) EXPECT_EQ(names->host_allowed(c.host), c.allowed) << c.host;
}

TEST(ServerNames, OriginsArePagesOfThisServerOnItsTwoPortsOrOnLoopback) {
    static const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"http://192.168.1.20:8000", true},
        {"http://192.168.1.20:8001", true},  // the phone page on base port + 1
        {"http://FRONT-DESK.local:8001", true},
        {"http://localhost:8000", true},
        {"http://127.0.0.1:8001", true},
        {"http://[::1]:8000", true},
        {"http://[fe80::1]:8001", true},
        {"https://192.168.1.20:8000", true},
        {"http://localhost:3000", true},      // a program on this machine: it could call directly
        {"http://127.0.0.1:9999", true},
        {"http://192.168.1.20", false},       // port 80: another program, reachable from the LAN
        {"http://front-desk.local:3000", false},
        {"http://evil.example:8000", false},
        {"http://192.168.1.21:8000", false},
        {"http://app.localhost:8000", false},
        {"http://evillocalhost:8000", false},
        {"http://192.168.1.20.evil.example:8000", false},
        {"http://127.evil.example:8000", false},
        {"null", false},
        {"", false},
        {"file://192.168.1.20:8000", false},
        {"http://192.168.1.20:8000/path", false},
    };
    const auto names = lan_server();
    for (const auto& c : cases) EXPECT_EQ(names->origin_allowed(c.origin), c.allowed) << c.origin;
}

TEST(ServerNames, AdministratorsAddHostsAndOrigins) {
    // The two lists work differently. An added host, with or without a port, becomes a name of
    // this server and so also an origin on its two ports. An added origin is matched with its
    // scheme and port, apart from a trailing slash, and never makes its host acceptable in a Host
    // header.
    const auto names = lan_server({"paging.practice.lan", "10.0.0.5:8000"}, {"https://schedule.practice.lan"});
    EXPECT_TRUE(names->host_allowed("paging.practice.lan:8000"));
    EXPECT_TRUE(names->host_allowed("Paging.Practice.Lan"));
    EXPECT_TRUE(names->host_allowed("10.0.0.5"));
    EXPECT_TRUE(names->origin_allowed("http://paging.practice.lan:8001"));
    EXPECT_TRUE(names->origin_allowed("https://schedule.practice.lan"));
    EXPECT_TRUE(names->origin_allowed("https://schedule.practice.lan/"));
    EXPECT_FALSE(names->origin_allowed("https://schedule.practice.lan:8443"));
    EXPECT_FALSE(names->host_allowed("schedule.practice.lan")) << "an allowed origin is no name of this server";
    EXPECT_FALSE(names->host_allowed("practice.lan"));
}

TEST(ServerNames, AnAddressTheMachineGainsLaterIsLookedUpOnAMiss) {
    std::vector<std::string> addresses{"192.168.1.20"};
    // The lambda reads the vector by reference, so the address added below shows up at the next
    // lookup. With an interval of zero seconds, the lookup that just missed does not hold back the
    // next one.
    server_names names({}, {}, [&] { return addresses; }, std::chrono::seconds(0));
    EXPECT_FALSE(names.host_allowed("10.1.1.7"));
    addresses.push_back("10.1.1.7");
    EXPECT_TRUE(names.host_allowed("10.1.1.7:8000"));
}

TEST(JsonMediaType, JsonAndPlusJsonWithAnyParametersOnly) {
    // The type is compared without regard to case and without its parameters. A +json suffix needs
    // a name in front of it, so application/+json is refused, and application/jsonp shows that a
    // matching beginning is not enough.
    static const struct {
        const char* type;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON;charset=UTF-8", true},
        {"application/merge-patch+json", true},
        {"application/vnd.bellwick+json; v=1", true},
        {"text/plain", false},
        {"text/plain;charset=UTF-8", false},
        {"application/x-www-form-urlencoded", false},
        {"multipart/form-data; boundary=x", false},
        {"application/jsonp", false},
        {"application/+json", false},
        {"json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_media_type(c.type), c.json) << c.type;
}

}  // namespace
}  // namespace bw::http
