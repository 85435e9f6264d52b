// A database file the server cannot write: named once at start, reported by
// /health, and every write answered 503 with what is wrong.
#include "server/store/db.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace bw::test {
namespace {

// Each test gets its own directory, named after the process id and the test, so tests running side
// by side never share a file. SetUp leaves a complete database at db_; a test then reopens it
// read-only or overwrites part of it, and starts a second server on the same path.
class StoreCondition : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-condition-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = (dir_ / "bellwick.db").string();
        // stop() ends only the serving thread. The application goes when `first` leaves scope at
        // the end of SetUp, before a test body touches the file.
        running_server first(options());  // a working database, closed again
        first.stop();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // An explicit BELLWICK_DB wins over the server's default path, so the database outlives the
    // first server, whose own temporary directory is deleted with it.
    server_options options(bool read_only = false) const {
        return server_options{.env = {{"BELLWICK_DB", db_}}, .read_only_database = read_only};
    }
    // rfind with position 0 can match only at the start of a line, so text that merely mentions
    // ERROR: further on is not counted.
    static std::size_t errors(const running_server& s) {
        std::size_t n = 0;
        for (const auto& line : s.log_lines()) n += line.rfind("ERROR:", 0) == 0;
        return n;
    }

    std::filesystem::path dir_;
    std::string db_;
};

TEST_F(StoreCondition, AReadOnlyFileIsNamedOnceAtStartReportedAndWritesAre503) {
    running_server s(options(true));
    EXPECT_EQ(s.log_count("ERROR:server:Database " + db_ +
                          ": The database cannot be written: the file is read-only (attempt to write a readonly "
                          "database). Changes are refused until it is fixed."),
              1u);
    EXPECT_EQ(errors(s), 1u) << "one line, not one per failing start step";
    EXPECT_EQ(s.get("/health").body, R"({"status":"ok","database":"read_only"})");
    EXPECT_EQ(s.get("/rooms").status, 200) << "reading goes on";
    static const struct {
        const char* method;
        const char* target;
        const char* body;
    } writes[] = {
        {"POST", "/pages", R"({"room_id":1,"button_type_id":1})"},
        {"PUT", "/rooms/1/note?note=x", ""},
        {"PUT", "/rooms/1/status", R"({"status":"checkout"})"},
        {"POST", "/pages/broadcast-all", R"({"button_type_id":4})"},
    };
    for (const auto& w : writes) {
        const auto res = http_request(s.port(), w.method, w.target, w.body);
        EXPECT_EQ(res.status, 503) << w.target << ": " << res.body;
        EXPECT_EQ(res.json_body()["detail"],
                  "The database cannot be written: the file is read-only (attempt to write a readonly database).")
            << w.target;
    }
    // Still one after four refused requests: none of them added an ERROR line of its own.
    EXPECT_EQ(errors(s), 1u) << "a refused write is already named";
}

TEST_F(StoreCondition, DamagedPagesAreNamedAtStartAndReported) {
    {
        SQLite::Database db(db_, SQLite::OPEN_READWRITE);
        SQLite::Transaction fill(db);
        SQLite::Statement insert(db, "INSERT INTO audit_log (event, note, created_at) VALUES ('PAGE', ?, '2026-01-01')");
        // 2000 notes of 200 bytes make at least 400,000 bytes, far more than the 32 KiB
        // overwritten below, so the start of the file stays intact.
        for (int i = 0; i < 2000; ++i) {
            insert.bind(1, std::string(200, 'n'));
            insert.exec();
            insert.reset();
        }
        // Without the commit the transaction's destructor would roll all the rows back.
        fill.commit();
    }  // the last connection folds the write-ahead log into the file
    const auto size = std::filesystem::file_size(db_);
    // An ASSERT, because the unsigned subtraction below would wrap around for a file under 32 KiB.
    ASSERT_GT(size, 64u * 1024u);
    {
        // Opening for both in and out keeps the existing content; out alone would truncate the
        // file.
        std::fstream file(db_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 32 * 1024));
        const std::string garbage(32 * 1024, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    running_server s(options());
    // The expected text stops before the page number, which depends on how SQLite laid out the
    // file.
    EXPECT_TRUE(s.log_contains("ERROR:server:Database " + db_ +
                               ": The database cannot be written: the file is damaged (*** in database main *** Page "))
        << "named with SQLite's finding, on one line";
    EXPECT_EQ(errors(s), 1u);
    EXPECT_EQ(s.get("/health").body, R"({"status":"ok","database":"damaged"})");
    const auto page = s.post("/pages", json{{"room_id", 1}, {"button_type_id", 1}});
    EXPECT_EQ(page.status, 503) << page.body;
    const std::string detail = page.json_body()["detail"];
    EXPECT_EQ(detail.rfind("The database cannot be written: the file is damaged (", 0), 0u) << detail;
}

}  // namespace
}  // namespace bw::test
