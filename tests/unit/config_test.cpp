// Configuration files, precedence and refused values.
#include "server/config/cfg_file.h"
#include "server/config/server_config.h"

#include <gtest/gtest.h>

#include <fstream>

namespace bw::config {
namespace {

// The directory name joins the process id and the test name, so tests running in parallel
// processes do not share files.
class CfgFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("bw-cfg-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& text) {
        const auto path = dir_ / "bellwick.cfg";
        // Binary mode keeps \r and \n as given, which the line-ending test needs. The temporary
        // stream closes at the end of the statement, so the content is on disk before the path is
        // returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::filesystem::path dir_;
};

// One file is read by both readers. Comment lines, indented or not, the section header and the
// line without an equals sign yield no entry, and blanks around key and value are cut.
TEST_F(CfgFile, LineRules) {
    const auto path = write(
        "# PORT=9000\n"
        "   # PORT=9001\n"
        "[opendental]\n"
        "PORT = 8001 \n"
        "db=/tmp/x.db\n"
        "URL=http://h/?a=b=c\n"
        "no equals sign here\n"
        "\n"
        "Port=8002\n");
    const auto server = read_cfg_server(path);
    EXPECT_EQ(server.at("PORT"), "8002") << "keys fold to upper case; the later line wins";
    EXPECT_EQ(server.at("DB"), "/tmp/x.db");
    EXPECT_EQ(server.at("URL"), "http://h/?a=b=c") << "the value keeps everything after the first =";
    EXPECT_EQ(server.size(), 3u);

    // Without folding, PORT and Port are two keys, so 8001 survives here while the server reader
    // replaced it with 8002.
    const auto host = read_cfg_host(path);
    EXPECT_EQ(host.at("PORT"), "8001") << "the host reader keeps letter case";
    EXPECT_EQ(host.at("Port"), "8002");
    EXPECT_EQ(host.at("db"), "/tmp/x.db");
}

TEST_F(CfgFile, LoneCarriageReturnsEndLinesToo) {
    // The comment ends at the lone carriage return. If only \n ended lines, URL=u would be
    // swallowed by it and DB would become part of the PORT value.
    const auto path = write("PORT=8003\rDB=/tmp/cr.db\r\n# URL=x\rURL=u\n");
    for (const auto& table : {read_cfg_server(path), read_cfg_host(path)}) {
        EXPECT_EQ(table.at("PORT"), "8003");
        EXPECT_EQ(table.at("DB"), "/tmp/cr.db");
        EXPECT_EQ(table.at("URL"), "u");
        EXPECT_EQ(table.size(), 3u);
    }
}

// A missing file is an ordinary state, not an error: the empty table lets the defaults apply.
TEST_F(CfgFile, MissingFileIsEmpty) {
    EXPECT_TRUE(read_cfg_server(dir_ / "absent.cfg").empty());
    EXPECT_TRUE(read_cfg_host(dir_ / "absent.cfg").empty());
}

TEST_F(CfgFile, UndecodableLineStopsTheServerReaderKeepingEarlierLines) {
    // The bytes FF and FE cannot occur in UTF-8. The space after \xfe also ends the escape; the b
    // of "bad" would otherwise be read as another hex digit.
    const auto path = write("PORT=8005\nDB=\xff\xfe bad\nURL=after\n");
    const auto server = read_cfg_server(path);
    EXPECT_EQ(server.at("PORT"), "8005");
    EXPECT_EQ(server.count("DB"), 0u);
    // URL is well formed, yet it is lost because reading ends at the bad line instead of skipping
    // it.
    EXPECT_EQ(server.count("URL"), 0u);
}

// The three cases add one source at a time: built-in defaults, then file values over them, then
// environment values over both. The default database lies in the data folder.
TEST(ServerConfig, Precedence) {
    const std::filesystem::path data = "/data/Bellwick";
    struct expectation {
        environment env;
        std::map<std::string, std::string> cfg;
        std::string db;
        int port;
    };
    const expectation cases[] = {
        {{}, {}, "/data/Bellwick/bellwick.db", 8000},
        {{}, {{"PORT", "8001"}, {"DB", "/f/file.db"}}, "/f/file.db", 8001},
        {{{"BELLWICK_PORT", "9000"}, {"BELLWICK_DB", "/e/env.db"}}, {{"PORT", "8001"}, {"DB", "/f/file.db"}},
         "/e/env.db", 9000},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_server_config(c.env, c.cfg, data, "/install", "/res");
        EXPECT_EQ(resolved.db_path, c.db);
        EXPECT_EQ(resolved.service_port, c.port);
        // None of the cases sets a day count, so these are the defaults.
        EXPECT_EQ(resolved.retain_pages_days, 90);
        EXPECT_EQ(resolved.retain_chat_days, 30);
        EXPECT_EQ(resolved.session_ttl_days, 30);
    }
}

TEST(ServerConfig, DayCountsComeOnlyFromTheEnvironment) {
    const auto resolved = resolve_server_config(
        {{"BW_RETAIN_PAGES_DAYS", "7"}, {"BW_RETAIN_CHAT_DAYS", "3"}, {"BW_SESSION_TTL_DAYS", "1"}},
        {{"BW_RETAIN_PAGES_DAYS", "99"}}, "/d", "/i", "/r");
    EXPECT_EQ(resolved.retain_pages_days, 7);
    EXPECT_EQ(resolved.retain_chat_days, 3);
    EXPECT_EQ(resolved.session_ttl_days, 1);
}

// The environment replaces the file's list rather than adding to it: file.lan does not appear in
// the result.
TEST(ServerConfig, ExtraHostsAndOriginsFromTheEnvironmentComeBeforeTheFile) {
    const auto resolved = resolve_server_config({{"BELLWICK_HOSTS", "lan.test"}, {"BELLWICK_CORS_ORIGINS", "http://c"}},
                                                {{"HOSTS", "file.lan"}, {"CORS_ORIGINS", "http://file"}}, "/d", "/i", "/r");
    EXPECT_EQ(resolved.extra_hosts, (std::vector<std::string>{"lan.test"}));
    EXPECT_EQ(resolved.extra_origins, (std::vector<std::string>{"http://c"}));
}

// Commas, spaces and tabs all separate entries. The empty piece between two commas is dropped, and
// a port stays part of its entry.
TEST(ServerConfig, ExtraHostsAndOriginsAreListsFromTheFile) {
    const auto resolved = resolve_server_config(
        {}, {{"HOSTS", "paging.practice.lan, 10.0.0.5:8000\tfront"}, {"CORS_ORIGINS", " https://a.example,,http://b:81 "}},
        "/d", "/i", "/r");
    EXPECT_EQ(resolved.extra_hosts, (std::vector<std::string>{"paging.practice.lan", "10.0.0.5:8000", "front"}));
    EXPECT_EQ(resolved.extra_origins, (std::vector<std::string>{"https://a.example", "http://b:81"}));
    const auto none = resolve_server_config({}, {}, "/d", "/i", "/r");
    EXPECT_TRUE(none.extra_hosts.empty());
    EXPECT_TRUE(none.extra_origins.empty());
}

// A value that is set but unusable stops the start-up settings from resolving instead of falling
// back to a default. That includes an empty value, which is not treated as unset, and numbers with
// trailing text such as 80a or 1.5.
TEST(ServerConfig, UnusableValuesAreRefusedNamingTheVariable) {
    static const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"BELLWICK_PORT", ""},         {"BELLWICK_PORT", "80a"},          {"BELLWICK_PORT", "0"},
        {"BELLWICK_PORT", "70000"},    {"BELLWICK_PORT", "-1"},           {"BW_RETAIN_PAGES_DAYS", "x"},
        {"BW_RETAIN_CHAT_DAYS", ""},   {"BW_SESSION_TTL_DAYS", "1.5"},    {"BELLWICK_DB", ""},
    };
    for (const auto& c : cases) {
        try {
            resolve_server_config({{c.name, c.value}}, {}, "/d", "/i", "/r");
            // Reached only when no exception was thrown. Exceptions other than bad_setting are not
            // caught and fail the test too.
            ADD_FAILURE() << c.name << "=" << c.value << " was accepted";
        } catch (const bad_setting& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
            // The value must stand in single quotes, so an empty one is still visible in the
            // message as ''.
            EXPECT_NE(std::string(e.what()).find(std::string("'") + c.value + "'"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace bw::config
