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
#include <stdexcept>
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
    /// Starts `second` on a thread of its own and returns once its write
    /// waits, so that it joins the run of the write running now.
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
    for (int i = 0; i < 3; ++i)
        writer_->apply([&](room_writer::write& write) {
            if (first == nullptr) first = write.db().getHandle();
            EXPECT_EQ(write.db().getHandle(), first) << "write " << i << " would start with a cold cache";
            insert_page(write.db(), 1, 1, STAMP);
            write.keep();
        });
}

// Nothing makes the writer's cache stale, so it must not grow with the file.
TEST_F(RoomWriter, TheWritersCacheStaysSmallWhileTheFileGrows) {
    for (int w = 0; w < 40; ++w)
        writer_->apply([](room_writer::write& write) {
            for (int i = 0; i < 500; ++i) {
                const std::int64_t id = insert_page(write.db(), 1, 1, STAMP);
                audit_page(write.db(), 1, "Op 1", id, "192.168.1.20", "Hygiene needed", STAMP);
            }
            write.keep();
        });
    const int used = writer_->apply([](room_writer::write& write) {
        int bytes = 0, highest = 0;
        sqlite3_db_status(write.db().getHandle(), SQLITE_DBSTATUS_CACHE_USED, &bytes, &highest, 0);
        return bytes;
    });
    EXPECT_LT(used, 768 * 1024) << "the file is " << std::filesystem::file_size(dir_ / "bellwick.db") << " bytes";
}

// A write that queued while the first ran goes on in the first one's
// transaction, on its thread; the first answers only when both are committed.
TEST_F(RoomWriter, AWriteAnswersOnlyOnceTheRunItJoinedIsCommitted) {
    std::atomic<bool> first_answered{false};
    std::int64_t first_id = 0, second_id = 0;
    std::thread::id first_thread, second_ran_on;
    std::promise<void> second_inside, second_may_go;
    std::thread second;
    std::thread watcher([&] {
        second_inside.get_future().wait();
        EXPECT_FALSE(first_answered) << "answered before its changes were committed";
        EXPECT_FALSE(stored(first_id)) << "committed while the run was still open";
        second_may_go.set_value();
    });
    writer_->apply([&](room_writer::write& write) {
        first_thread = std::this_thread::get_id();
        first_id = insert_page(write.db(), 1, 1, STAMP);
        second = queued_behind([&] {
            writer_->apply([&](room_writer::write& w) {
                second_ran_on = std::this_thread::get_id();
                second_id = insert_page(w.db(), 2, 1, STAMP);
                second_inside.set_value();
                second_may_go.get_future().wait();
                w.keep();
            });
        });
        write.keep();
    });
    first_answered = true;
    watcher.join();
    second.join();
    EXPECT_TRUE(stored(first_id));
    EXPECT_TRUE(stored(second_id));
    EXPECT_EQ(second_id, first_id + 1) << "the second write saw the first one's row";
    EXPECT_EQ(second_ran_on, first_thread) << "the queued write waited for a thread of its own";
}

// Later writes of a run give up, by returning without keeping (the route
// answered 404, say) or by throwing: only their own changes go, and a
// throw reaches its own caller only.
TEST_F(RoomWriter, WritesThatGiveUpInARunTakeOnlyTheirOwnChanges) {
    std::int64_t first_id = 0, dropped_id = 0, thrown_id = 0;
    bool thrown_reached_its_caller = false;
    std::thread dropping, throwing;
    writer_->apply([&](room_writer::write& write) {
        first_id = insert_page(write.db(), 1, 1, STAMP);
        dropping = queued_behind([&] {
            writer_->apply([&](room_writer::write& w) { dropped_id = insert_page(w.db(), 2, 1, STAMP); });
        });
        write.keep();
    });
    dropping.join();
    EXPECT_TRUE(stored(first_id));
    EXPECT_FALSE(stored(dropped_id));
    writer_->apply([&](room_writer::write& write) {
        insert_page(write.db(), 1, 1, STAMP);
        throwing = queued_behind([&] {
            try {
                writer_->apply([&](room_writer::write& w) {
                    thrown_id = insert_page(w.db(), 3, 1, STAMP);
                    w.keep();
                    throw std::runtime_error("no");
                });
            } catch (const std::runtime_error&) {
                thrown_reached_its_caller = true;
            }
        });
        write.keep();
    });
    throwing.join();
    EXPECT_FALSE(stored(thrown_id));
    EXPECT_TRUE(thrown_reached_its_caller);
    const std::int64_t later = writer_->apply([](room_writer::write& write) {
        const std::int64_t id = insert_page(write.db(), 3, 1, STAMP);
        write.keep();
        return id;
    });
    EXPECT_TRUE(stored(later));
}

// A commit that fails fails every write of its run, and the hand-off order
// goes on past them.
TEST_F(RoomWriter, ACommitThatFailsFailsEveryWriteOfItsRunAndLaterWritesStillHandOn) {
    std::vector<std::string> handed_on;
    std::atomic<int> failed{0};
    std::int64_t first_id = 0, bad_id = 0;
    std::thread second;
    try {
        writer_->apply([&](room_writer::write& write) {
            first_id = insert_page(write.db(), 1, 1, STAMP);
            second = queued_behind([&] {
                try {
                    writer_->apply([&](room_writer::write& w) {
                        // Checked at the commit only: a page of a room that does not exist.
                        w.db().exec("PRAGMA defer_foreign_keys = ON");
                        bad_id = insert_page(w.db(), 999, 1, STAMP);
                        w.keep([&] { handed_on.push_back("bad"); });
                    });
                } catch (const SQLite::Exception& e) {
                    EXPECT_EQ(e.getErrorCode(), SQLITE_CONSTRAINT);
                    ++failed;
                }
            });
            write.keep([&] { handed_on.push_back("first"); });
        });
    } catch (const SQLite::Exception&) {
        ++failed;
    }
    second.join();
    EXPECT_EQ(failed, 2);
    EXPECT_FALSE(stored(first_id));
    EXPECT_FALSE(stored(bad_id));

    const std::int64_t later = writer_->apply([&](room_writer::write& write) {
        const std::int64_t id = insert_page(write.db(), 1, 1, STAMP);
        write.keep([&] { handed_on.push_back("later"); });
        return id;
    });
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
                const std::int64_t id = writer_->apply([&](room_writer::write& write) {
                    const std::int64_t inserted = insert_page(write.db(), 1 + (t + i) % 3, 1, STAMP);
                    if (i % 10 == 3) return std::int64_t{0};  // gives up: rolled back alone
                    write.keep([&, inserted] {
                        std::lock_guard lock(m);
                        handed_on.push_back(inserted);
                    });
                    return inserted;
                });
                if (id != 0 && !stored(id)) ++unseen;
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
