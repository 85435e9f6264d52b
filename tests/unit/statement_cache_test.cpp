// The prepared statements that kept-open connections keep for reuse.
#include "server/store/button_types.h"
#include "server/store/cached_statement.h"
#include "server/store/open_pages.h"
#include "server/store/pages.h"
#include "server/store/request_path.h"
#include "server/store/rooms.h"
#include "server/store/schema.h"
#include "server/store/settings.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace bw::store {
namespace {

// Differs from the text behind active_room_name, so using it adds a kept statement of its own.
const char* const ROOM_BY_ID = "SELECT name FROM rooms WHERE id = ?";
const char* const ROOM_IDS = "SELECT id FROM rooms ORDER BY id";

// How many statements of `db` are stepping now, not reset.
int busy_statements(const SQLite::Database& db) {
    int busy = 0;
    // sqlite3_next_stmt starts at the first statement when given null. sqlite3_stmt_busy is true
    // only for one that was stepped and has neither run to its end nor been reset, so statements
    // merely kept for reuse don't count.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.getHandle(), nullptr); s; s = sqlite3_next_stmt(db.getHandle(), s))
        busy += sqlite3_stmt_busy(s) ? 1 : 0;
    return busy;
}

// Gives each test a fresh database in a directory named after the process and the test, so
// parallel runs don't meet. One idle connection is held, which is why a test that returns its
// connection and asks again expects the same one back.
class StatementCache : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-stmt-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<database>(dir_ / "bellwick.db");
        init_db(*db_);
        db_->hold_idle_connection();
    }
    void TearDown() override {
        // The idle connection and then the database go before the directory, so that no file is
        // deleted while still open.
        db_->release_idle_connection();
        db_.reset();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::unique_ptr<database> db_;
};

TEST_F(StatementCache, OneConnectionPreparesEachStatementOnce) {
    sqlite3* handle = nullptr;
    {
        auto conn = db_->get_db();
        handle = conn.getHandle();
        EXPECT_EQ(active_room_name(conn, 1), "Op 1");
        EXPECT_EQ(active_room_name(conn, 7), "Front Desk");
        // Two rooms, one statement: the id is bound, not part of the text.
        EXPECT_EQ(conn.kept_statements(), 1u);
        EXPECT_EQ(open_pages(conn).size(), 0u);
        EXPECT_EQ(conn.kept_statements(), 2u);
    }
    // Lent again from the idle set, the connection still has them, and the
    // same statement object serves each use.
    auto conn = db_->get_db();
    ASSERT_EQ(conn.getHandle(), handle);
    EXPECT_EQ(conn.kept_statements(), 2u);
    SQLite::Statement* first = nullptr;
    {
        // The block ends this use before the next one starts; with both alive, the second would
        // get a statement of its own.
        cached_statement q(conn, ROOM_BY_ID);
        EXPECT_TRUE(q.kept());
        first = &*q;
    }
    cached_statement again(conn, ROOM_BY_ID);
    EXPECT_EQ(&*again, first);
    // Two were carried over from the first loan and ROOM_BY_ID is the third; asking for it twice
    // added only one.
    EXPECT_EQ(conn.kept_statements(), 3u);
}

TEST_F(StatementCache, AStatementInUseIsNotLentTwice) {
    auto conn = db_->get_db();
    cached_statement outer(conn, ROOM_IDS);
    ASSERT_TRUE(outer->executeStep());
    cached_statement inner(conn, ROOM_IDS);  // the same text while the first one is stepping
    // A shared statement has a single position, so lending it here would disturb the outer loop.
    // The inner use gets a statement outside the cache instead.
    EXPECT_FALSE(inner.kept());
    ASSERT_TRUE(inner->executeStep());
    EXPECT_EQ(inner->getColumn(0).getInt(), 1);
    ASSERT_TRUE(outer->executeStep());
    EXPECT_EQ(outer->getColumn(0).getInt(), 2) << "the outer statement went on from where it was";
}

// A user that throws between its steps leaves the statement reset, without
// its bindings, and the connection fit for reuse and for a write.
TEST_F(StatementCache, AThrowInTheMiddleOfSteppingLeavesTheStatementReset) {
    sqlite3* handle = nullptr;
    {
        auto conn = db_->get_db();
        handle = conn.getHandle();
        try {
            cached_statement q(conn, ROOM_BY_ID);
            q->bind(1, 2);
            ASSERT_TRUE(q->executeStep());
            cached_statement ids(conn, ROOM_IDS);
            ASSERT_TRUE(ids->executeStep());
            // Both statements have a row out and are not reset, so the throw below unwinds through
            // two uses in progress.
            ASSERT_EQ(busy_statements(conn), 2);
            throw std::runtime_error("the user failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(busy_statements(conn), 0);
    }
    EXPECT_EQ(db_->idle_connections(), 1u) << "a connection with a statement in progress would have been closed";
    auto conn = db_->get_db();
    ASSERT_EQ(conn.getHandle(), handle);
    {
        cached_statement q(conn, ROOM_BY_ID);
        ASSERT_TRUE(q.kept());
        // Nothing is bound here on purpose. An unbound parameter is NULL and id = NULL matches no
        // row, whereas a leftover binding of 2 would find that room.
        EXPECT_FALSE(q->executeStep()) << "the binding of the failed use was kept";
    }
    {
        cached_statement ids(conn, ROOM_IDS);
        ASSERT_TRUE(ids->executeStep());
        EXPECT_EQ(ids->getColumn(0).getInt(), 1) << "stepping went on from the failed use";
    }
    // A statement still stepping would hold its read open on this connection; the write and its
    // commit show that it is fit for use again.
    SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
    put_setting(conn, "after", "throw");
    EXPECT_NO_THROW(tx.commit());
}

// A step that fails (a constraint) throws to its user; the next use of the
// same statement runs normally.
TEST_F(StatementCache, AFailedStepDoesNotSpoilTheNextUse) {
    auto conn = db_->get_db();
    const char* insert = "INSERT INTO settings (key, value) VALUES (?, ?)";
    exec_bound(conn, insert, "one", "first");
    // The key is already there, so the step fails on the constraint after the statement was lent
    // and bound.
    EXPECT_THROW(exec_bound(conn, insert, "one", "again"), SQLite::Exception);
    EXPECT_EQ(busy_statements(conn), 0);
    EXPECT_EQ(exec_bound(conn, insert, "two", "second"), 1);
    // The failed use neither dropped the statement from the cache nor added a second one.
    EXPECT_EQ(conn.kept_statements(), 1u);
    // The inner query sorts the rows before they are joined. The value \"first\" shows that the
    // refused insert changed nothing.
    EXPECT_EQ(conn.execAndGet("SELECT group_concat(key || '=' || value, ',') FROM "
                              "(SELECT * FROM settings WHERE key IN ('one', 'two') ORDER BY key)")
                  .getString(),
              "one=first,two=second");
}

TEST_F(StatementCache, ClosedConnectionsTakeTheirStatementsWithThem) {
    {
        auto conn = db_->get_db();
        active_rooms(conn);
        ASSERT_EQ(conn.kept_statements(), 1u);
        EXPECT_NE(statement_cache::of(conn.getHandle()), nullptr);
    }
    db_->release_idle_connection();
    // SQLite removes the -wal file when the last connection to the database closes properly, so
    // its absence shows that the kept statements were finalized first.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bellwick.db-wal"))
        << "the last connection did not close (statements left unfinalized)";
    db_->hold_idle_connection();
    auto conn = db_->get_db();
    // The new connection starts with an empty cache; nothing passes over from the closed one.
    EXPECT_EQ(conn.kept_statements(), 0u);
    EXPECT_EQ(active_rooms(conn).size(), 9u);
    EXPECT_EQ(conn.kept_statements(), 1u);
}

TEST_F(StatementCache, AConnectionNotReusedTakesItsStatementsWithIt) {
    {
        auto conn = db_->get_db();
        active_rooms(conn);
        conn.exec("BEGIN");  // left open: the connection is closed, not kept
    }
    // Returning it with a transaction open must not hand that transaction to the next user, so the
    // idle set stays empty and the next get_db opens a new connection.
    EXPECT_EQ(db_->idle_connections(), 0u);
    auto conn = db_->get_db();
    EXPECT_EQ(conn.kept_statements(), 0u);
}

// Held with a warm-up, every kept connection has the statements of raising
// a page and of the screens' snapshot before the first request.
TEST_F(StatementCache, HeldConnectionsStartWithTheRequestPathPrepared) {
    // SetUp held a connection without a warm-up, so it is let go first; otherwise it could be
    // among those tested.
    db_->release_idle_connection();
    db_->hold_idle_connection(3, prepare_request_path);
    ASSERT_EQ(db_->idle_connections(), 3u);
    std::vector<pooled_connection> conns;
    // All three are taken before any is used. Taken and returned in turn, the same connection
    // could be lent each time and the others go untested.
    for (int i = 0; i < 3; ++i) conns.push_back(db_->get_db());
    for (auto& conn : conns) {
        const std::size_t prepared = conn.kept_statements();
        EXPECT_GT(prepared, 0u);
        // Each round commits before the next connection begins, since SQLite allows one writer at
        // a time.
        SQLite::Transaction tx(conn, SQLite::TransactionBehavior::IMMEDIATE);
        const auto room = active_room_name(conn, 2);
        const auto look = button_type_look(conn, 1);
        ASSERT_TRUE(room && look);
        const std::int64_t page = insert_page(conn, 2, 1, "2026-12-21T08:00:00+00:00");
        audit_page(conn, 2, *room, page, "127.0.0.1", look->label, "2026-12-21T08:00:00+00:00");
        tx.commit();
        open_pages(conn);
        active_rooms(conn);
        all_button_types(conn);
        // The count stays equal only if the warm-up prepared the very texts used above; a changed
        // query that is missing there shows up here.
        EXPECT_EQ(conn.kept_statements(), prepared) << "raising a page prepared a statement of its own";
    }
}

TEST_F(StatementCache, AConnectionOfItsOwnPreparesForEachUse) {
    SQLite::Database plain((dir_ / "bellwick.db").string(), SQLite::OPEN_READONLY);
    // Opened directly and not lent by the database, so it has no cache. cached_statement still
    // works on it, but prepares a statement for this use alone.
    EXPECT_EQ(statement_cache::of(plain.getHandle()), nullptr);
    cached_statement q(plain, ROOM_BY_ID);
    EXPECT_FALSE(q.kept());
    q->bind(1, 8);
    ASSERT_TRUE(q->executeStep());
    EXPECT_EQ(q->getColumn(0).getString(), "Consult 1");
}

// Kept statements run on what is stored now after another connection
// rebuilt the file or its indexes, and after the factory reset replaced the
// button types (new ids) and rooms.
TEST_F(StatementCache, KeptStatementsSeeSchemaChangesAndTheFactoryReset) {
    auto conn = db_->get_db();
    // The calls up to the count below fill the cache, so that the later reads run on statements
    // prepared before the changes.
    const std::int64_t first_type = all_button_types(conn).at(0)["id"].get<std::int64_t>();
    ASSERT_TRUE(button_type_look(conn, first_type));
    insert_page(conn, 1, first_type, "2026-12-21T08:00:00+00:00");
    ASSERT_EQ(open_pages(conn).size(), 1u);
    const std::size_t kept = conn.kept_statements();
    {
        // The other connection changes the schema behind the kept statements. SQLite notices at
        // their next step and prepares them again, so the open page must still be found.
        auto other = db_->open_plain();
        other.exec("DROP INDEX idx_pages_open");
        other.exec("CREATE INDEX idx_pages_open ON pages (created_at, id) WHERE acknowledged = 0");
        other.exec("VACUUM");
    }
    EXPECT_EQ(open_pages(conn).size(), 1u);
    {
        SQLite::Transaction tx(conn);
        delete_all_pages(conn);
        // Renamed first, so that room 1 no longer carries its factory name when the rooms are
        // restored.
        exec_bound(conn, "UPDATE rooms SET name = 'Renamed' WHERE id = ?", 1);
        restore_factory_rooms(conn);
        delete_all_button_types(conn);
        insert_factory_button_types(conn);
        tx.commit();
    }
    EXPECT_FALSE(button_type_look(conn, first_type)) << "the old button type was read from a stale statement";
    const json types = all_button_types(conn);
    ASSERT_EQ(types.size(), 6u);
    // The id is read from the list because the restored types do not reuse the old ones.
    const auto look = button_type_look(conn, types.at(0)["id"].get<std::int64_t>());
    ASSERT_TRUE(look);
    EXPECT_EQ(look->label, "Doctor Needed");
    EXPECT_EQ(active_room_name(conn, 1), std::nullopt) << "the renamed room is inactive after the reset";
    EXPECT_EQ(open_pages(conn).size(), 0u);
    // At least as many, not equal: the statements of the reset itself may have joined the cache.
    EXPECT_GE(conn.kept_statements(), kept);
    EXPECT_EQ(busy_statements(conn), 0);
}

}  // namespace
}  // namespace bw::store
