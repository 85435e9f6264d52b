// The room writer: writes that queue behind each other share one commit,
// each answers only once committed, and a failed one takes only itself.
#include "server/store/pages.h"
#include "server/store/room_writer.h"
#include "server/store/schema.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace bw::store {
namespace {

const char* const STAMP = "2026-12-21T08:00:00";

class RoomWriter : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("bw-writer-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<database>(dir_ / "bellwick.db");
        init_db(*db_);
        db_->hold_idle_connection(2);
        writer_ = std::make_unique<room_writer>(*db_);
    }
    void TearDown() override {
        writer_.reset();
        db_->release_idle_connection();
        db_.reset();
        std::filesystem::remove_all(dir_);
    }

    /// Whether another connection sees page `id` stored.
    bool stored(std::int64_t id) const {
        auto db = db_->get_db();
        SQLite::Statement q(db, "SELECT count(*) FROM pages WHERE id = ?");
        q.bind(1, id);
        return q.executeStep() && q.getColumn(0).getInt() == 1;
    }
    /// Starts `second` on a thread of its own and returns once it waits for
    /// the lock, so that its write joins the run of the write held now.
    std::thread queued_behind(std::function<void()> second) const {
        std::thread t(std::move(second));
        EXPECT_TRUE(test::eventually([&] { return writer_->queued() == 1; }, std::chrono::seconds(5),
                                     std::chrono::milliseconds(1)));
        return t;
    }

    std::filesystem::path dir_;
    std::unique_ptr<database> db_;
    std::unique_ptr<room_writer> writer_;
};

TEST_F(RoomWriter, WritesRunOneAfterAnotherOnTheSameConnection) {
    sqlite3* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto write = writer_->begin();
        if (first == nullptr) first = write.db().getHandle();
        EXPECT_EQ(write.db().getHandle(), first) << "write " << i << " would start with a cold cache";
        insert_page(write.db(), 1, 1, STAMP);
        write.commit();
    }
}

// Nothing makes the writer's cache stale, so it must not grow with the file.
TEST_F(RoomWriter, TheWritersCacheStaysSmallWhileTheFileGrows) {
    for (int w = 0; w < 40; ++w) {
        auto write = writer_->begin();
        for (int i = 0; i < 500; ++i) {
            const std::int64_t id = insert_page(write.db(), 1, 1, STAMP);
            audit_page(write.db(), 1, "Op 1", id, "192.168.1.20", "Hygiene needed", STAMP);
        }
        write.commit();
    }
    auto write = writer_->begin();
    int used = 0, highest = 0;
    sqlite3_db_status(write.db().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    EXPECT_LT(used, 768 * 1024) << "the file is " << std::filesystem::file_size(dir_ / "bellwick.db") << " bytes";
}

// The first write leaves its transaction to the one waiting behind it, and
// answers only when that one has committed both.
TEST_F(RoomWriter, AWriteThatLeftItsRunOpenAnswersOnlyOnceTheRunIsCommitted) {
    std::atomic<bool> first_answered{false};
    std::int64_t first_id = 0, second_id = 0;
    std::promise<void> second_inside, second_may_go;
    std::thread second;
    {
        auto write = writer_->begin();
        first_id = insert_page(write.db(), 1, 1, STAMP);
        second = queued_behind([&] {
            auto w = writer_->begin();
            second_id = insert_page(w.db(), 2, 1, STAMP);
            second_inside.set_value();
            second_may_go.get_future().wait();
            w.commit();
        });
        std::thread watcher([&] {
            second_inside.get_future().wait();
            EXPECT_FALSE(first_answered) << "answered before its changes were committed";
            EXPECT_FALSE(stored(first_id)) << "committed while the run was still open";
            second_may_go.set_value();
        });
        write.commit();
        first_answered = true;
        watcher.join();
    }
    second.join();
    EXPECT_TRUE(stored(first_id));
    EXPECT_TRUE(stored(second_id));
    EXPECT_EQ(second_id, first_id + 1) << "the second write saw the first one's row";
}

// The second write of a run gives up (the route answered 404, say): only its own changes go.
TEST_F(RoomWriter, AWriteThatGivesUpInARunTakesOnlyItsOwnChanges) {
    std::int64_t first_id = 0, dropped_id = 0;
    std::thread second;
    {
        auto write = writer_->begin();
        first_id = insert_page(write.db(), 1, 1, STAMP);
        second = queued_behind([&] {
            auto w = writer_->begin();
            dropped_id = insert_page(w.db(), 2, 1, STAMP);
        });
        write.commit();
    }
    second.join();
    EXPECT_TRUE(stored(first_id));
    EXPECT_FALSE(stored(dropped_id));
    auto write = writer_->begin();
    const std::int64_t later = insert_page(write.db(), 3, 1, STAMP);
    write.commit();
    EXPECT_TRUE(stored(later));
}

// A commit that fails fails every write of its run, and the hand-off order
// goes on past them.
TEST_F(RoomWriter, ACommitThatFailsFailsEveryWriteOfItsRunAndLaterWritesStillHandOn) {
    std::vector<std::string> handed_on;
    std::atomic<int> failed{0};
    std::int64_t first_id = 0, bad_id = 0;
    std::thread second;
    {
        auto write = writer_->begin();
        first_id = insert_page(write.db(), 1, 1, STAMP);
        second = queued_behind([&] {
            auto w = writer_->begin();
            // Checked at the commit only: a page of a room that does not exist.
            w.db().exec("PRAGMA defer_foreign_keys = ON");
            bad_id = insert_page(w.db(), 999, 1, STAMP);
            try {
                w.commit([&] { handed_on.push_back("bad"); });
            } catch (const SQLite::Exception& e) {
                EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
                ++failed;
            }
        });
        try {
            write.commit([&] { handed_on.push_back("first"); });
        } catch (const SQLite::Exception&) {
            ++failed;
        }
    }
    second.join();
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(stored(first_id));
    EXPECT_FALSE(stored(bad_id));

    auto write = writer_->begin();
    const std::int64_t later = insert_page(write.db(), 1, 1, STAMP);
    write.commit([&] { handed_on.push_back("later"); });
    EXPECT_TRUE(stored(later));
    EXPECT_EQ(handed_on, std::vector<std::string>{"later"});
}

// Many writers at once: every commit is stored when its write answers, and
// the hand-offs leave in commit order.
TEST_F(RoomWriter, ConcurrentWritesAreStoredWhenTheyAnswerAndHandOnInCommitOrder) {
    std::mutex m;
    std::vector<std::int64_t> handed_on;
    std::atomic<int> unseen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                auto write = writer_->begin();
                const std::int64_t id = insert_page(write.db(), 1 + (t + i) % 3, 1, STAMP);
                if (i % 10 == 3) continue;  // gives up: rolled back alone
                write.commit([&, id] {
                    std::lock_guard lock(m);
                    handed_on.push_back(id);
                });
                if (!stored(id)) ++unseen;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(unseen, 0);
    ASSERT_EQ(handed_on.size(), 720u);
    EXPECT_TRUE(std::is_sorted(handed_on.begin(), handed_on.end()));
    auto db = db_->get_db();
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM pages").getInt(), 720);
}

}  // namespace
}  // namespace bw::store
