// The host services a plug-in of interface version 2 receives: the bridge
// settings with the password opened, and raising a page for a room.
#include "server/integrations/bridge_host.h"
#include "server/integrations/room_callbacks.h"
#include "server/store/settings.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The macro must expand to a string literal, because it is joined to the suffix by literal
// concatenation.
const std::filesystem::path PROBE_DIR = BELLWICK_TEST_BINARY_DIR "/test-plugins";

// Each test gets a new fixture object and so a new server. The environment variable is declared
// before the server because members are built in declaration order, so the server starts with the
// plug-in directory already set.
class OdBridgeServices : public ::testing::Test {
protected:
    // Writes the row through the store and bypasses the HTTP endpoint, so a test can plant a
    // password that does not open.
    void put(const std::string& key, const std::string& value) {
        auto conn = srv_.app().db.get_db();
        store::put_setting(conn, key, value);
    }
    // The query has to yield a row, as COUNT(*) does even over an empty table.
    long long count(const std::string& sql) {
        auto conn = srv_.app().db.get_db();
        SQLite::Statement q(conn, sql);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    scoped_env plugin_dir_{"BELLWICK_PLUGIN_DIR", PROBE_DIR.string()};
    running_server srv_;
};

TEST_F(OdBridgeServices, SettingsAreTheBridgeRowsWithThePasswordOpened) {
    ASSERT_EQ(srv_.post("/od_bridge/configure",
                        json{{"host", "db.local"}, {"user", "reader"}, {"password", "s3cret pw"},
                             {"operatory_map", {{"3", "Op 3"}}}},
                        srv_.admin_headers())
                  .status,
              200);
    put("odbridge_full_names", "true");
    put("opendental_key", "not a bridge setting");
    // The operatory map was posted as an object but comes back as compact JSON text under
    // odbridge_op_map.
    const json settings = integrations::plugin_settings(srv_.app().db, srv_.app().secrets);
    EXPECT_EQ(settings["od_password"], "s3cret pw");
    EXPECT_EQ(settings["od_host"], "db.local");
    EXPECT_EQ(settings["odbridge_op_map"], R"({"3":"Op 3"})");
    EXPECT_EQ(settings["odbridge_full_names"], "true");
    EXPECT_FALSE(settings.contains("opendental_key"));
    EXPECT_FALSE(settings.contains("admin_api_key"));

    put("od_password", "enc:v1:AAAA");
    // A return without an exception reaches ADD_FAILURE, and an exception of another type leaves
    // the test and fails it too.
    try {
        integrations::plugin_settings(srv_.app().db, srv_.app().secrets);
        ADD_FAILURE() << "a password that cannot be opened was handed on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The stored Open Dental password cannot be decrypted; save the settings again.");
    }
}

TEST_F(OdBridgeServices, APageIsRaisedLikeAScreensAndRefusedForMissingRoomsOrTypes) {
    auto& bridge = *srv_.bridge();
    auto ws = srv_.connect_ws();
    // INIT is awaited before the page is raised, so PAGE is looked for on a connection the server
    // already serves.
    ASSERT_TRUE(ws->next_event("INIT"));

    // An empty optional means the page was raised; a refusal returns the reason as text.
    EXPECT_EQ(bridge.raise_page(4, "Patient Ready"), std::nullopt);
    const auto page = ws->next_event("PAGE");
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["room"], "Op 4");
    EXPECT_EQ((*page)["type"], "Patient Ready");
    EXPECT_EQ((*page)["flash_speed"], "solid");
    const auto listed = srv_.get("/pages").json_body();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], (*page)["page_id"]);
    EXPECT_EQ(listed[0]["acknowledged"], 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event = 'PAGE' AND device_id = 'od_bridge' AND room_id = 4"),
              1);

    {
        // The block ends the connection's lifetime before raise_page runs.
        auto conn = srv_.app().db.get_db();
        conn.exec("UPDATE rooms SET active = 0 WHERE id = 5");
    }
    // A deactivated room and an unknown id are refused with the same wording.
    static const struct {
        std::int64_t room;
        const char* label;
        const char* why;
    } refused[] = {{5, "Patient Ready", "no active room with id 5"},
                   {999, "Patient Ready", "no active room with id 999"},
                   {4, "Coffee Ready", "no button type labelled \"Coffee Ready\""}};
    for (const auto& c : refused) EXPECT_EQ(bridge.raise_page(c.room, c.label), c.why) << c.room << " " << c.label;
    // The one row left is the page raised for room 4 above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pages"), 1) << "a refused page writes nothing";
    EXPECT_FALSE(ws->next_event("PAGE", 300ms));
}

}  // namespace
}  // namespace bw::test
