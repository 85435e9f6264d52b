// Connection reuse and the open-pages reads.
#include "server/store/open_pages.h"
#include "server/store/schema.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace bw::store {
namespace {

class StoreConnections : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-conn-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<database>(dir_ / "bellwick.db");
        init_db(*db_);
    }
    void TearDown() override {
        db_.reset();
        std::filesystem::remove_all(dir_);
    }

    // `total` pages spread over 90 days, every `open_every`-th one still open.
    void add_pages(int total, int open_every) {
        auto conn = db_->get_db();
        SQLite::Transaction tx(conn);
        SQLite::Statement ins(conn, "INSERT INTO pages (room_id, button_type_id, created_at, acknowledged) "
                                    "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%f+00:00', 'now', ?), ?)");
        for (int i = 0; i < total; ++i) {
            ins.bind(1, 1 + i % 9);
            ins.bind(2, 1 + i % 6);
            ins.bind(3, "-" + std::to_string((total - i) * 60) + " seconds");
            ins.bind(4, i % open_every == 0 ? 0 : 1);
            ins.exec();
            ins.reset();
        }
        tx.commit();
    }

    // One commit that takes the WAL past the checkpoint threshold.
    void fill_wal() {
        auto conn = db_->get_db();
        SQLite::Transaction tx(conn);
        SQLite::Statement ins(conn, "INSERT INTO settings (key, value) VALUES (?, ?)");
        const std::string value(4000, 'v');
        for (int i = 0; i < checkpointer::wal_pages + 100; ++i) {
            ins.bind(1, "fill-" + std::to_string(i));
            ins.bind(2, value);
            ins.exec();
            ins.reset();
        }
        tx.commit();
    }

    std::uintmax_t file_size() const { return std::filesystem::file_size(dir_ / "bellwick.db"); }

    std::string plan_of(const std::string& sql) {
        auto conn = db_->get_db();
        SQLite::Statement plan(conn, "EXPLAIN QUERY PLAN " + sql);
        std::string details;
        while (plan.executeStep()) details += plan.getColumn(3).getString() + "\n";
        return details;
    }

    std::filesystem::path dir_;
    std::unique_ptr<database> db_;
};

TEST_F(StoreConnections, OpenPagesReadRunsOnThePartialIndex) {
    add_pages(5000, 250);
    const std::string plan = plan_of(OPEN_PAGES_SQL);
    EXPECT_NE(plan.find("INDEX idx_pages_open"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("idx_pages_created"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(StoreConnections, OpenPagesAreTheUnacknowledgedOnesOldestFirst) {
    add_pages(1000, 100);
    {
        auto conn = db_->get_db();
        conn.exec("UPDATE pages SET acknowledged = 1 WHERE id = 101");  // acknowledged since
        conn.exec("UPDATE rooms SET active = 0 WHERE id = 1");          // a removed room keeps its pages
    }
    auto conn = db_->get_db();
    const json pages = open_pages(conn);
    ASSERT_EQ(pages.size(), 9u) << pages.dump();
    EXPECT_EQ(pages[0]["page_id"], 1);
    EXPECT_EQ(pages[0]["room"], "Op 1");
    EXPECT_EQ(pages[1]["page_id"], 201);
    for (std::size_t i = 1; i < pages.size(); ++i)
        EXPECT_LT(pages[i - 1]["timestamp"].get<std::string>(), pages[i]["timestamp"].get<std::string>());
}

TEST_F(StoreConnections, AnOlderDatabaseGainsThePartialIndex) {
    {
        auto conn = db_->get_db();
        conn.exec("DROP INDEX idx_pages_open");
    }
    add_pages(300, 30);
    init_db(*db_);
    EXPECT_NE(plan_of(OPEN_PAGES_SQL).find("INDEX idx_pages_open"), std::string::npos);
    auto conn = db_->get_db();
    EXPECT_EQ(open_pages(conn).size(), 10u);
}

TEST_F(StoreConnections, HeldConnectionsAreReusedWithTheirPragmas) {
    db_->hold_idle_connection();
    sqlite3* first = nullptr;
    {
        auto conn = db_->get_db();
        first = conn.getHandle();
    }
    auto conn = db_->get_db();
    EXPECT_EQ(conn.getHandle(), first);
    EXPECT_EQ(conn.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(conn.execAndGet("PRAGMA foreign_keys").getInt(), 1);
    EXPECT_EQ(conn.execAndGet("PRAGMA busy_timeout").getInt(), 5000);
    EXPECT_EQ(conn.execAndGet("PRAGMA synchronous").getInt(), 1);
    db_->release_idle_connection();
}

TEST_F(StoreConnections, ConcurrentUsersGetTheirOwnConnections) {
    db_->hold_idle_connection();
    auto a = db_->get_db();
    auto b = db_->get_db();
    EXPECT_NE(a.getHandle(), b.getHandle());
    db_->release_idle_connection();
}

TEST_F(StoreConnections, AConnectionLeftInsideATransactionIsNotReused) {
    db_->hold_idle_connection();
    {
        auto conn = db_->get_db();
        conn.exec("BEGIN IMMEDIATE");
        conn.exec("INSERT INTO settings (key, value) VALUES ('left', 'open')");
    }  // neither committed nor rolled back: closing it rolls back
    EXPECT_EQ(db_->idle_connections(), 0u);
    auto conn = db_->get_db();
    EXPECT_EQ(conn.execAndGet("SELECT COUNT(*) FROM settings WHERE key = 'left'").getInt(), 0);
    conn.exec("BEGIN IMMEDIATE");  // the write lock was given up
    conn.exec("ROLLBACK");
    db_->release_idle_connection();
}

// The commit that fills the WAL answers without copying it back: the
// checkpoint thread does that, and the pages reach the database file.
TEST_F(StoreConnections, HeldDatabaseCheckpointsOnItsOwnThread) {
    db_->hold_idle_connection();
    const auto before = file_size();
    fill_wal();
    for (int i = 0; i < 1000 && db_->checkpoints().runs() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(db_->checkpoints().runs(), 1);
    EXPECT_GT(file_size(), before + 4'000'000);
    db_->release_idle_connection();
}

// A long log (a reader holds an old snapshot, so it cannot start again from
// its beginning) is checkpointed after every `wal_pages` new pages or every
// `cadence`, not after each commit; once the reader is gone it stays short.
TEST_F(StoreConnections, HeldDatabaseCheckpointsOnACadenceAndKeepsTheLogBounded) {
    db_->hold_idle_connection();
    const auto burst = [&](int commits) {
        for (int i = 0; i < commits; ++i) {
            auto conn = db_->get_db();
            conn.exec("INSERT INTO pages (room_id, button_type_id, created_at) VALUES (1, 1, '2026-12-21T08:00:00')");
        }
    };
    const auto started = std::chrono::steady_clock::now();
    int frames = 0;
    {
        SQLite::Database reader((dir_ / "bellwick.db").string(), SQLite::OPEN_READONLY);
        reader.exec("BEGIN");
        reader.execAndGet("SELECT count(*) FROM pages");  // holds its snapshot until ROLLBACK
        burst(10'000);
        SQLite::Database probe((dir_ / "bellwick.db").string(), SQLite::OPEN_READWRITE);
        probe.execAndGet("PRAGMA journal_mode");  // a new connection learns of the log when it first reads
        SQLite::Statement log(probe, "PRAGMA wal_checkpoint(PASSIVE)");
        ASSERT_TRUE(log.executeStep());
        frames = log.getColumn(1).getInt();
        reader.exec("ROLLBACK");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    ASSERT_GT(frames, 10'000) << "every commit adds to the log";
    EXPECT_LE(db_->checkpoints().runs(), frames / checkpointer::wal_pages + seconds.count() + 2)
        << frames << " log pages in " << seconds.count() << " s";

    burst(10'000);
    const auto wal_bytes = std::filesystem::file_size(dir_ / "bellwick.db-wal");
    EXPECT_LE(wal_bytes, static_cast<std::uintmax_t>(frames + 3 * checkpointer::wal_pages) * 4200)
        << "the log kept growing once nothing held it";
    db_->release_idle_connection();
}

// Without the thread the committing connection checkpoints, as SQLite would.
TEST_F(StoreConnections, ReleasedDatabaseCheckpointsInTheCommit) {
    auto keep_wal = db_->get_db();  // the last connection to close would checkpoint anyway
    const auto before = file_size();
    fill_wal();
    EXPECT_GT(file_size(), before + 4'000'000);
    EXPECT_EQ(db_->checkpoints().runs(), 0);
}

TEST_F(StoreConnections, ReleasedDatabaseKeepsNoConnectionOpen) {
    db_->hold_idle_connection();
    { auto conn = db_->get_db(); }
    EXPECT_EQ(db_->idle_connections(), 1u);
    db_->release_idle_connection();
    EXPECT_EQ(db_->idle_connections(), 0u);
    { auto conn = db_->get_db(); }
    EXPECT_EQ(db_->idle_connections(), 0u);
    // The last connection closed: the WAL was checkpointed and removed.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bellwick.db-wal"));
}

}  // namespace
}  // namespace bw::store
