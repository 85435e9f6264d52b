// The Open Dental bridge settings: reading with defaults, saving with the
// password sealed, the operatory map and its log quoting.
#include "server/common/text.h"
#include "server/integrations/od_mysql.h"
#include "server/integrations/od_settings.h"
#include "server/store/schema.h"
#include "server/store/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <unistd.h>

namespace bw::integrations {
namespace {

// Saves and reads the bridge settings in a real database inside a temporary folder. A console body
// goes through save_od_settings into text rows, with its password sealed by the secret_box, and
// od_settings reads the rows back, fills in defaults and opens the password with the same box.
// Tests build a new od_settings after each write, so what they compare was read after it. The
// value tests at the end need no database and build od_settings from a map of rows, or call the
// parser and the log quoting directly.
class OdSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together give each test its own folder, even when several run
        // at once.
        dir_ =
            std::filesystem::temp_directory_path() / ("bw-od-settings-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an aborted run could otherwise bring its old
        // rows into this test.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // The folder has to exist before the database and key files are opened in it, and the
        // tables are created last, through the open database.
        db_ = std::make_unique<store::database>(dir_ / "bellwick.db");
        secrets_ = std::make_unique<store::secret_box>(dir_ / "secret.key");
        store::init_db(*db_);
    }
    // The database is still open here, since the members are destroyed after TearDown; POSIX
    // systems allow open files to be removed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the row as given, without sealing, so a test can store plain, damaged or unrelated
    // values that save_od_settings would not produce.
    void put(const std::string& key, const std::string& value) {
        auto conn = db_->get_db();
        store::put_setting(conn, key, value);
    }
    /// The database file and its write-ahead log, byte for byte.
    std::string raw_database() const {
        std::string bytes;
        // A committed row can sit in the write-ahead log before it reaches the main file, so
        // searching the main file alone could miss a password in clear. A log that does not exist
        // adds no bytes.
        for (const char* suffix : {"", "-wal"}) {
            std::ifstream in(dir_ / (std::string("bellwick.db") + suffix), std::ios::binary);
            bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return bytes;
    }

    std::filesystem::path dir_;
    std::unique_ptr<store::database> db_;
    std::unique_ptr<store::secret_box> secrets_;
};

std::map<std::string, std::string> rows_of(const std::string& key, const std::string& value) { return {{key, value}}; }

// Port and interval are numbers, the flags booleans and the map an object, as a console would send
// them; saving has to turn each into text.
json console_body() {
    return json{{"host", "od-server"},
                {"port", 3307},
                {"user", "reader"},
                {"password", "S3cret-Pass!"},
                {"database", "od_main"},
                {"poll_interval", 60},
                {"show_provider", false},
                {"auto_alert_on_seated", true},
                {"auto_clear_on_complete", false},
                {"operatory_map", json{{"3", "Op 3"}, {"10", "Hygiene"}}}};
}

TEST_F(OdSettings, NothingStoredGivesTheDefaults) {
    const od_settings s = od_settings(*db_);
    EXPECT_FALSE(s.configured());
    EXPECT_EQ(s.poll_interval(), 5);
    // The second argument is what flag returns when there is no row, so these two lines get
    // different answers from the same empty table.
    EXPECT_TRUE(s.flag("odbridge_show_provider", true));
    EXPECT_FALSE(s.flag("odbridge_auto_alert", false));
    const mysql_params p = s.connection(*secrets_);
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.port, "3306");
    EXPECT_EQ(p.user, "");
    EXPECT_EQ(p.password, "");
    EXPECT_EQ(p.database, "opendental");
    EXPECT_EQ(s.op_map().map, json::object());
    EXPECT_EQ(s.op_map().error, "");
}

TEST_F(OdSettings, SavingStoresTheTenSettingsWithThePasswordSealed) {
    save_od_settings(*db_, *secrets_, console_body());
    const od_settings s = od_settings(*db_);
    static const struct {
        const char* key;
        const char* value;
    } stored[] = {{"od_host", "od-server"},
                  {"od_port", "3307"},
                  {"od_user", "reader"},
                  {"od_database", "od_main"},
                  {"odbridge_poll_interval", "60"},
                  {"odbridge_show_provider", "false"},
                  {"odbridge_auto_alert", "true"},
                  {"odbridge_auto_clear", "false"},
                  {"odbridge_op_map", R"({"3":"Op 3","10":"Hygiene"})"}};
    // The map comes back with "3" before "10", the order it was sent in; sorting the keys as text
    // would put "10" first.
    for (const auto& row : stored) EXPECT_EQ(s.get(row.key), row.value) << row.key;

    const auto password = s.get("od_password");
    // Stops the test when there is no row, because the next line dereferences the value.
    ASSERT_TRUE(password);
    EXPECT_TRUE(store::secret_box::is_sealed(*password)) << *password;
    EXPECT_EQ(raw_database().find("S3cret-Pass!"), std::string::npos) << "the password is in the file in clear";
    EXPECT_EQ(s.connection(*secrets_).password, "S3cret-Pass!");
    EXPECT_EQ(s.connection(*secrets_).port, "3307");
    EXPECT_TRUE(s.configured());
    EXPECT_EQ(s.poll_interval(), 60);
}

TEST_F(OdSettings, AnEmptyPasswordReplacesTheStoredOne) {
    save_od_settings(*db_, *secrets_, console_body());
    json body = console_body();
    // An empty string is a password like any other and overwrites the stored one; only null means
    // leave it alone.
    body["password"] = "";
    save_od_settings(*db_, *secrets_, body);
    EXPECT_EQ(od_settings(*db_).connection(*secrets_).password, "");
}

TEST_F(OdSettings, ANullPasswordKeepsTheStoredOne) {
    save_od_settings(*db_, *secrets_, console_body());
    const auto sealed = od_settings(*db_).get("od_password");
    json body = console_body();
    body["password"] = nullptr;
    // Changed along with the null password, to show that the other settings of the same body are
    // still saved.
    body["host"] = "od-elsewhere";
    save_od_settings(*db_, *secrets_, body);
    const od_settings s = od_settings(*db_);
    // Compares the sealed text itself, which shows that the row was left as it was and not merely
    // that it opens to the same password.
    EXPECT_EQ(s.get("od_password"), sealed);
    EXPECT_EQ(s.get("od_host"), "od-elsewhere");
    EXPECT_EQ(s.connection(*secrets_).password, "S3cret-Pass!");
    EXPECT_TRUE(s.password_stored(*secrets_));
}

TEST_F(OdSettings, PasswordStoredMeansOneThatIsNotEmpty) {
    static const struct {
        const char* stored;  // nullptr: no row
        bool reported;
    } cases[] = {{nullptr, false}, {"", false}, {"plain-old", true}, {"enc:v1:AAAA", true}};
    for (const auto& c : cases) {
        // Clears what the case before stored, so that the nullptr case really has no row.
        db_->get_db().exec("DELETE FROM settings WHERE key = 'od_password'");
        if (c.stored) put("od_password", c.stored);
        EXPECT_EQ(od_settings(*db_).password_stored(*secrets_), c.reported) << (c.stored ? c.stored : "(none)");
    }
    // Sealing makes the row's text non-empty even for an empty password, so password_stored has to
    // look inside it and takes the secret_box for that.
    json body = console_body();
    body["password"] = "";
    save_od_settings(*db_, *secrets_, body);
    EXPECT_FALSE(od_settings(*db_).password_stored(*secrets_)) << "a sealed empty password";
}

TEST_F(OdSettings, TheAutoSyncSwitchIsOnUntilSwitchedOffAndSavingTheSettingsLeavesIt) {
    EXPECT_TRUE(od_settings(*db_).auto_sync()) << "never stored: on, as before the switch was kept";
    save_auto_sync(*db_, true);
    EXPECT_TRUE(od_settings(*db_).auto_sync());
    // The console body has no key for the switch, so saving it must neither reset nor remove that
    // row.
    save_od_settings(*db_, *secrets_, console_body());
    EXPECT_TRUE(od_settings(*db_).auto_sync()) << "saving the settings leaves the switch";
    save_auto_sync(*db_, false);
    EXPECT_EQ(od_settings(*db_).get("odbridge_enabled"), "false");
    EXPECT_FALSE(od_settings(*db_).auto_sync());
}

TEST_F(OdSettings, PasswordsFromEarlierVersionsAreReadAsPlainText) {
    // Without the sealed prefix the text is taken as the password itself.
    put("od_password", "plain-old");
    EXPECT_EQ(od_settings(*db_).connection(*secrets_).password, "plain-old");
}

TEST_F(OdSettings, APasswordThatCannotBeOpenedIsAFailureNotAnEmptyPassword) {
    // The prefix marks the value as sealed, but it does not open with this test's key. Reading it
    // as an empty password would lead to a login attempt with the wrong credentials and hide the
    // cause.
    put("od_password", "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_THROW(od_settings(*db_).connection(*secrets_), od_db_error);
}

TEST_F(OdSettings, OnlyOdAndOdbridgeRowsAreRead) {
    put("od_host", "h");
    put("odbridge_poll_interval", "9");
    // In an SQL LIKE pattern a bare underscore matches any character, so "od_%" would also pick up
    // this key; the underscore has to be matched literally.
    put("odxhost", "not a bridge key");
    put("opendental_key", "rest key");
    put("admin_api_key", "k");
    const od_settings s = od_settings(*db_);
    EXPECT_EQ(s.get("od_host"), "h");
    EXPECT_EQ(s.poll_interval(), 9);
    EXPECT_FALSE(s.get("odxhost"));
    EXPECT_FALSE(s.get("opendental_key"));
    EXPECT_FALSE(s.get("admin_api_key"));
}

TEST_F(OdSettings, ConfiguredNeedsHostAndUser) {
    static const struct {
        const char* host;
        const char* user;
        bool configured;
    } cases[] = {{"h", "u", true}, {"h", "", false}, {"", "u", false}, {nullptr, "u", false}, {"h", nullptr, false}};
    for (const auto& c : cases) {
        // A nullptr leaves the row out altogether, so a missing setting and an empty one are
        // checked separately.
        std::map<std::string, std::string> rows;
        if (c.host) rows["od_host"] = c.host;
        if (c.user) rows["od_user"] = c.user;
        EXPECT_EQ(od_settings(rows).configured(), c.configured)
            << "host " << (c.host ? c.host : "(absent)") << ", user " << (c.user ? c.user : "(absent)");
    }
}

TEST(OdSettingsValues, FlagsAreTrueExactlyForTrue) {
    static const struct {
        const char* stored;
        bool expected;
    } cases[] = {{"true", true}, {"false", false}, {"TRUE", false}, {"1", false}, {"", false}};
    // The default passed here is true, so each false result comes from the stored text and not
    // from the default; even an empty value counts as stored.
    for (const auto& c : cases)
        EXPECT_EQ(od_settings(rows_of("odbridge_auto_clear", c.stored)).flag("odbridge_auto_clear", true), c.expected)
            << "'" << c.stored << "'";
}

TEST(OdSettingsValues, OperatoryMapParsing) {
    // Valid JSON is not enough: an array or a string fails like broken text does, and a failure
    // gives an empty object, never a partial map.
    static const struct {
        const char* text;
        const char* map;
        bool fails;
    } cases[] = {
        {R"({"1": "Op 1", "2": "Op 2"})", R"({"1":"Op 1","2":"Op 2"})", false},
        {"{}", "{}", false},
        {"{not json", "{}", true},
        {"[1, 2]", "{}", true},
        {"\"text\"", "{}", true},
    };
    for (const auto& c : cases) {
        const operatory_map parsed = parse_operatory_map(c.text);
        EXPECT_EQ(parsed.map.dump(), c.map) << c.text;
        EXPECT_EQ(!parsed.error.empty(), c.fails) << c.text << ": " << parsed.error;
    }
    EXPECT_EQ(od_settings(rows_of("odbridge_op_map", "")).op_map().error, "") << "empty text is no map, not an error";
}

TEST(OdSettingsValues, LogQuotingEscapesAndCuts) {
    // Single quotes are the normal form. Text with a single quote but no double one is put in
    // double quotes, and text with both goes back to single quotes with the inner ones escaped.
    // Control characters without a short escape become \x and two hex digits, while accented
    // letters stay readable.
    static const struct {
        std::string raw;
        std::string quoted;
    } cases[] = {
        {"{bad", "'{bad'"},
        {"it's", "\"it's\""},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b\nc\r\td\x01", "'a\\\\b\\nc\\r\\td\\x01'"},
        {"Zoë", "'Zoë'"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::quote_for_log(c.raw), c.quoted) << c.raw;
    const std::string long_text = std::string(150, 'a') + std::string(100, 'b');
    // The limit is 200 characters of the text, not counting the quotes: all 150 of a and the first
    // 50 of b.
    EXPECT_EQ(text::quote_for_log(long_text), "'" + std::string(150, 'a') + std::string(50, 'b') + "'");
    // Each é is two bytes in UTF-8, so a limit in bytes would stop after 100 of them.
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "é";
    std::string first200;
    for (int i = 0; i < 200; ++i) first200 += "é";
    EXPECT_EQ(text::quote_for_log(accents), "'" + first200 + "'") << "200 characters, not 200 bytes";
}

}  // namespace
}  // namespace bw::integrations
