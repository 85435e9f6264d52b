// The HTTP application through real sockets: health, errors, limits, CORS, docs.
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace bw::test {
namespace {

// Sends real HTTP, WebSocket and raw TCP traffic to one server and checks its shared behaviour:
// routing errors, size and depth limits, CORS preflight, the admin key, and the generated API
// description. The server starts once before the first test and is deleted after the last, so all
// tests share its state and must not rely on a fresh one. Tests that send hostile input finish
// with a request to /health, which shows that the same process still answers.
class ServerCore : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new running_server(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Dereferences without a check, so it may be called only between SetUpTestSuite and
    // TearDownTestSuite.
    static running_server& server() { return *server_; }
    // Owned by the suite: allocated in SetUpTestSuite, deleted and set back to null in
    // TearDownTestSuite. A pointer lets the server start with the suite instead of during static
    // initialization.
    static running_server* server_;
};
running_server* ServerCore::server_ = nullptr;

TEST_F(ServerCore, HealthAnswersOk) {
    const auto res = server().get("/health");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"status":"ok"})");
    EXPECT_EQ(res.header("content-type"), "application/json");
    EXPECT_EQ(res.header("access-control-allow-origin"), "*");
}

TEST_F(ServerCore, UnknownPathsAndWrongMethods) {
    // An unknown path gives 404, also below a real prefix such as /rooms/1, while a known path
    // with a method it does not serve gives 405.
    static const struct {
        const char* method;
        const char* target;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/nope", 404, R"({"detail":"Not Found"})"},
        {"GET", "/rooms/1/nope", 404, R"({"detail":"Not Found"})"},
        {"DELETE", "/health", 405, R"({"detail":"Method Not Allowed"})"},
        {"PATCH", "/health", 405, R"({"detail":"Method Not Allowed"})"},
    };
    for (const auto& c : cases) {
        const auto res = http_request(server().port(), c.method, c.target);
        EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res.body, c.body) << c.method << " " << c.target;
    }
}

TEST_F(ServerCore, InvalidUtf8InPathOrQueryIs422) {
    // FF and FE cannot occur in UTF-8 at all. C3 opens a two-byte sequence, but 28 is '(' and not
    // a continuation byte, so the second target fails on the pair.
    for (const char* target : {"/devices/ping/%FF%FE", "/health?x=%C3%28"}) {
        // The second character tells the targets apart: 'd' of /devices needs POST, 'h' of /health
        // needs GET. No admin key is sent although the ping route asks for one, so the text check
        // must come before the key check or this would be a 401.
        const auto res = http_request(server().port(), target[1] == 'd' ? "POST" : "GET", target);
        EXPECT_EQ(res.status, 422) << target;
        EXPECT_EQ(res.json_body()["detail"][0]["type"], "string_unicode") << target;
    }
}

TEST_F(ServerCore, BodiesOverOneMebibyteAre413) {
    // 1048577 bytes, one more than the limit. The text is not JSON either, so getting 413 and not
    // 422 shows that the size is judged before the content is parsed.
    const std::string big(1024 * 1024 + 1, 'x');
    const auto res = http_request(server().port(), "POST", "/broadcast", big, server().admin_headers());
    EXPECT_EQ(res.status, 413);
}

// A body nested deeper than the bound is a JSON error at the bracket that goes too deep; one level
// less is read as usual (and echoed back in a 422 or a relay without exhausting the stack).
TEST_F(ServerCore, DeeplyNestedBodiesAreRefusedAndTheServerKeepsServing) {
    // The outer object counts as one level, so levels - 1 arrays go inside it: nested(3) is
    // {"room_id":[[]]}. levels must be at least 1, because 0 would wrap around in the unsigned
    // subtraction.
    const auto nested = [](std::size_t levels) {
        return "{\"room_id\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    const auto admin = server().admin_headers();
    const struct {
        const char* target;
        std::map<std::string, std::string> headers;
    } routes[] = {{"/pages", {}}, {"/broadcast", admin}};
    for (const auto& r : routes) {
        const auto deep = http_request(server().port(), "POST", r.target, nested(200000), r.headers);
        ASSERT_EQ(deep.status, 422) << r.target << " " << deep.body;
        const json problem = deep.json_body()["detail"][0];
        EXPECT_EQ(problem["type"], "json_invalid") << r.target;
        // The text before the first bracket, {"room_id":, is 11 characters long, so that bracket
        // is at offset 11. With the object as level 1, the 128th bracket opens level 129, the
        // first one too deep, at offset 11 + 127 = 138.
        EXPECT_EQ(problem["loc"], json::array({"body", 11 + 127})) << r.target;
    }
    // 128 levels is the deepest body that parses. This one still gets 422, now because room_id is
    // an array, and the reply must carry the whole nested value back as input.
    const auto echoed = http_request(server().port(), "POST", "/pages", nested(128));
    ASSERT_EQ(echoed.status, 422);
    EXPECT_EQ(echoed.json_body()["detail"][0]["input"], json::parse(nested(128))["room_id"]);
    auto screen = server().connect_ws();
    // The INIT event comes first on a new connection; it must be consumed here so that the next
    // event read is the relayed broadcast.
    ASSERT_TRUE(screen->next_event("INIT"));
    EXPECT_EQ(http_request(server().port(), "POST", "/broadcast", nested(128), admin).status, 200);
    const auto relayed = screen->next_json();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(*relayed, json::parse(nested(128)));
    EXPECT_EQ(server().get("/health").status, 200);
}

// Numbers beyond the range of a double cannot be read: a JSON error at the number, not a 500.
TEST_F(ServerCore, NumbersBeyondDoubleRangeAreJsonErrors) {
    const auto admin = server().admin_headers();
    // Offsets count from 0 at the opening brace. In the second row {"room_id":1, fills 0 to 12,
    // the quoted key 13 to 28 and the colon 29, so the number starts at 30 with its minus sign. In
    // the third the bracket is at 17 and the number at 18.
    static const struct {
        const char* target;
        const char* body;
        int at;  // the number's first character
    } cases[] = {
        {"/pages", R"({"room_id":1e400,"button_type_id":1})", 11},
        {"/pages", R"({"room_id":1,"button_type_id":-1e400})", 30},
        {"/broadcast", R"({"event":"X","n":[1E+999]})", 18},
    };
    for (const auto& c : cases) {
        // The key is sent to both routes because /broadcast refuses requests without it; /pages
        // does not need it.
        const auto res = http_request(server().port(), "POST", c.target, c.body, admin);
        ASSERT_EQ(res.status, 422) << c.body << " " << res.body;
        const json problem = res.json_body()["detail"][0];
        EXPECT_EQ(problem["type"], "json_invalid") << c.body;
        EXPECT_EQ(problem["loc"], json::array({"body", c.at})) << c.body;
    }
    EXPECT_EQ(server().get("/health").status, 200);
}

TEST_F(ServerCore, OverLongHeadersAre431) {
    const auto res = http_request(server().port(), "GET", "/health", "", {{"X-Filler", std::string(20000, 'a')}});
    EXPECT_EQ(res.status, 431);
}

TEST_F(ServerCore, GarbageRequestLineIs400AndServerKeepsServing) {
    namespace net = boost::asio;
    // Uses a bare socket because the bytes sent below do not form an HTTP request that a normal
    // client would produce.
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), server().port()});
    net::write(socket, net::buffer(std::string("\x01\x02 NOT HTTP\r\n\r\n")));
    std::string reply;
    boost::system::error_code ec;
    char buf[512];
    // Reads until the connection reports an error, normally end of file, since the reply may
    // arrive in pieces. The test relies on the server closing the connection after its answer; if
    // it stayed open, read_some would block.
    for (;;) {
        const auto n = socket.read_some(net::buffer(buf), ec);
        if (ec) break;
        reply.append(buf, n);
    }
    EXPECT_NE(reply.find("400"), std::string::npos) << reply;
    EXPECT_EQ(server().get("/health").status, 200);
}

TEST_F(ServerCore, PreflightAllowsListedMethodsAndHeadersOnly) {
    // The requested headers are a comma-separated list matched without regard to case, so
    // "x-bw-session" passes. One unknown name refuses the whole list, as in "X-BW-Key, X-Other",
    // and an unlisted method is refused even with a known header.
    static const struct {
        const char* method;
        const char* headers;
        int status;
    } cases[] = {
        {"PUT", "X-BW-Key", 200},
        {"POST", "content-type, x-bw-session", 200},
        {"DELETE", "Authorization, X-BW-Client-Key", 200},
        {"PATCH", "X-BW-Key", 400},
        {"PUT", "X-Evil", 400},
        {"GET", "X-BW-Key, X-Other", 400},
    };
    for (const auto& c : cases) {
        const auto res = http_request(server().port(), "OPTIONS", "/rooms/1", "",
                                      {{"Origin", "http://tablet.local"},
                                       {"Access-Control-Request-Method", c.method},
                                       {"Access-Control-Request-Headers", c.headers}});
        EXPECT_EQ(res.status, c.status) << c.method << " / " << c.headers;
        // Expected on refused preflights as well, not just on the accepted ones.
        EXPECT_EQ(res.header("access-control-allow-origin"), "*");
        if (c.status == 200) {
            EXPECT_EQ(res.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, OPTIONS");
            // Credentials must not be offered: browsers reject them in combination with the "*"
            // origin.
            EXPECT_EQ(res.header("access-control-allow-credentials"), "");
        }
    }
}

TEST_F(ServerCore, AdminRoutesRefuseMissingOrWrongKey) {
    const std::string key = server().admin_key();
    ASSERT_EQ(key.size(), 64u);
    // The same key in capitals, to show that the comparison respects case. The cast to unsigned
    // char is needed because toupper is undefined for negative values.
    std::string upper = key;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // No header, an empty one, a wrong one and the capitalized key must all get the same 401 text,
    // so the reply does not tell which case applied.
    for (const auto& headers : std::vector<std::map<std::string, std::string>>{
             {}, {{"X-BW-Key", ""}}, {{"X-BW-Key", "wrong"}}, {{"X-BW-Key", upper}}}) {
        const auto res = http_request(server().port(), "POST", "/devices/ping/x", "", headers);
        EXPECT_EQ(res.status, 401);
        EXPECT_EQ(res.body, R"({"detail":"Missing or invalid X-BW-Key header."})");
    }
    // With the right key the same route goes on to look for the device, and 404 for the unknown
    // "x" shows that the key check was passed.
    EXPECT_EQ(server().post("/devices/ping/x", nullptr, server().admin_headers()).status, 404);
}

TEST_F(ServerCore, OpenApiDescribesEveryRoute) {
    const auto doc = server().get("/openapi.json").json_body();
    EXPECT_EQ(doc["info"]["title"], "Bellwick Paging Server");
    EXPECT_EQ(doc["info"]["version"], "7.5.0 (build 18)");
    // The documentation page is served, as a later test shows, but it is not listed as an API
    // operation.
    EXPECT_FALSE(doc["paths"].contains("/docs"));
    // body: the declared model, "*" for any JSON object, "" for none.
    static const struct {
        const char* method;
        const char* path;
        const char* security;
        const char* status;
        const char* body;
    } routes[] = {
        {"get", "/rooms", "", "200", ""},
        {"post", "/rooms", "AdminKey", "201", "RoomCreate"},
        {"put", "/rooms/{room_id}", "AdminKey", "200", "RoomUpdate"},
        {"delete", "/rooms/{room_id}", "AdminKey", "204", ""},
        {"put", "/rooms/{room_id}/status", "", "200", "RoomStatusUpdate"},
        {"put", "/rooms/{room_id}/note", "", "200", ""},
        {"get", "/button-types", "", "200", ""},
        {"post", "/button-types", "AdminKey", "201", "ButtonTypeCreate"},
        {"put", "/button-types/{bt_id}", "AdminKey", "200", "ButtonTypeUpdate"},
        {"delete", "/button-types/{bt_id}", "AdminKey", "204", ""},
        {"get", "/devices", "", "200", ""},
        {"post", "/devices/ping/{device_id}", "AdminKey", "200", ""},
        {"post", "/broadcast", "AdminKey", "200", "*"},
        {"post", "/admin/reset-defaults", "AdminKey", "204", ""},
        {"get", "/admin/stored-pages", "AdminKey", "200", ""},
        {"get", "/pages", "", "200", ""},
        {"post", "/pages", "", "201", "PageCreate"},
        {"post", "/pages/{page_id}/acknowledge", "", "200", "PageAnswer"},
        {"post", "/pages/{page_id}/on-my-way", "", "200", "PageAnswer"},
        {"post", "/rooms/{room_id}/snooze", "", "200", "SnoozeRequest"},
        {"delete", "/rooms/{room_id}/snooze", "", "200", ""},
        {"get", "/chat/history", "StaffSession", "200", ""},
        {"post", "/users/login", "", "200", "UserLogin"},
        {"post", "/users/logout", "", "200", ""},
        {"get", "/users", "AdminKey", "200", ""},
        {"get", "/users/list", "", "200", ""},
        {"post", "/users", "AdminKey", "201", "UserCreate"},
        {"put", "/users/{user_id}", "AdminKey", "200", "UserUpdate"},
        {"delete", "/users/{user_id}", "AdminKey", "204", ""},
        {"post", "/chat/send", "StaffSession", "201", "ChatSend"},
        {"post", "/pages/broadcast-all", "", "201", "BroadcastPageCreate"},
        {"get", "/analytics/summary", "", "200", ""},
        {"post", "/od_bridge/configure", "AdminKey", "200", "OdBridgeConfig"},
        {"post", "/od_bridge/auto-sync", "AdminKey", "200", "OdBridgeAutoSync"},
        {"get", "/od_bridge/status", "", "200", ""},
        {"get", "/od_bridge/today", "AdminKey", "200", ""},
        {"post", "/od_bridge/test", "AdminKey", "200", "OdBridgeConfig"},
        {"get", "/integrations/opendental/status", "", "200", ""},
        {"post", "/integrations/opendental/configure", "AdminKey", "200", "OpenDentalConfig"},
        {"get", "/integrations/opendental/appointments", "AdminKey", "200", ""},
        {"get", "/", "", "200", ""},
        {"get", "/health", "", "200", ""},
        {"post", "/admin/rooms/cleanup", "AdminKey", "200", "RoomsCleanupBody"},
        {"post", "/od_bridge/sync-now", "", "200", ""},
        {"get", "/admin/backups", "AdminKey", "200", ""},
        {"post", "/admin/backups", "AdminKey", "201", ""},
    };
    // The total must equal the number of rows and each row must be found below, so together the
    // two checks make the table and the document match exactly. Adding a route therefore means
    // adding a row here, and no row may appear twice.
    std::size_t operations = 0;
    for (const auto& [path, methods] : doc["paths"].items()) operations += methods.size();
    EXPECT_EQ(operations, std::size(routes)) << "every route and nothing else";
    for (const auto& r : routes) {
        const std::string where = std::string(r.method) + " " + r.path;
        // Must stop the test on a missing entry, since the lookups that follow index a const
        // document, where operator[] cannot add an absent key.
        ASSERT_TRUE(doc["paths"].contains(r.path) && doc["paths"][r.path].contains(r.method)) << where;
        const auto& op = doc["paths"][r.path][r.method];
        // Compares just the first key under responses, so the success code has to come before any
        // error codes listed for the same operation.
        EXPECT_EQ(op["responses"].begin().key(), r.status) << where;
        const std::string security = op.contains("security") ? op["security"][0].begin().key() : "";
        EXPECT_EQ(security, r.security) << where;
        // Each request body has to refer to a named schema; one written inline would have no $ref
        // string to read here.
        const std::string ref = op.contains("requestBody")
                                    ? op["requestBody"]["content"]["application/json"]["schema"]["$ref"].get<std::string>()
                                    : "";
        // An empty body column expects no reference, and "RoomCreate" expects
        // "#/components/schemas/RoomCreate". For "*" the value built here is not used: the branch
        // below accepts whatever schema is referenced.
        const std::string expected_ref = *r.body ? std::string("#/components/schemas/") + r.body : "";
        if (std::string(r.body) == "*") {
            EXPECT_FALSE(ref.empty()) << where;
        } else {
            EXPECT_EQ(ref, expected_ref) << where;
        }
    }
}

TEST_F(ServerCore, DocsPageUsesOnlyLocalAssets) {
    const auto page = server().get("/docs");
    EXPECT_EQ(page.status, 200);
    // Looks for "http" anywhere in the page, so an absolute link of either scheme fails the test,
    // even one in plain text.
    EXPECT_EQ(page.body.find("http"), std::string::npos) << "the page must not load remote resources";
    EXPECT_NE(page.body.find("/docs/swagger-ui-bundle.js"), std::string::npos);
    // The page needs its start script from this server too, so the script has to be served and not
    // merely mentioned.
    EXPECT_EQ(server().get("/docs/swagger-init.js").status, 200);
}

}  // namespace
}  // namespace bw::test
