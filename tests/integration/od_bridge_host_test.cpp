// The bridge plug-in host with the probe plug-in (built into test-plugins/):
// loading, call order across restarts, the callbacks and sync-now.
#include "server/integrations/bridge_host.h"
#include "server/store/schema.h"
#include "tests/support/test_env.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// The two literals join at compile time, so BELLWICK_TEST_BINARY_DIR has to expand to a string
// literal.
const std::filesystem::path PROBE_DIR = BELLWICK_TEST_BINARY_DIR "/test-plugins";

/// The test's own handle on the probe library: the same loaded copy as the
/// host's, so its hooks see the host's instance.
class probe_library {
public:
    // Opens the library, looks up the hooks by name and clears the probe's record last. The
    // clearing matters because the library's state can outlive one test, and the tests compare the
    // complete call list, starting from "create".
    probe_library() {
        // RTLD_NOW binds undefined symbols at once, so an incomplete build fails here and not in
        // the middle of a test. RTLD_LOCAL keeps the names out of the global scope, which is why
        // the hooks are looked up through the handle.
        handle_ = dlopen((PROBE_DIR / "od_bridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(std::string("probe plug-in not built: ") + dlerror());
        reset_ = symbol<void (*)()>("od_bridge_probe_reset");
        calls_ = symbol<char* (*)()>("od_bridge_probe_calls");
        note_ = symbol<int (*)(std::int64_t, const char*, int)>("od_bridge_probe_note");
        rooms_ = symbol<char* (*)()>("od_bridge_probe_rooms");
        broadcast_ = symbol<int (*)(const char*)>("od_bridge_probe_broadcast");
        hold_polls_ = symbol<int (*)(int)>("od_bridge_probe_hold_polls");
        reset_();
    }
    ~probe_library() {
        // Lets held polls go while the hook can still be called; once the handle is closed,
        // hold_polls_ may point into unmapped code.
        hold_polls_(0);
        dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    probe_library(const probe_library&) = delete;
    probe_library& operator=(const probe_library&) = delete;

    void reset() { reset_(); }
    // The record is one comma-separated string such as "create,set_event_loop,start", so a
    // comparison checks the order and the absence of extra calls as well as the calls themselves.
    std::string calls() { return take(calls_()); }
    // True does not mean that the note was stored: the tests get true for a room that does not
    // exist and for a write that fails because the database is not there yet. Check the rooms row
    // for the outcome.
    bool note(std::int64_t room_id, const std::string& text, bool on_own_thread = false) {
        return note_(room_id, text.c_str(), on_own_thread ? 1 : 0) != 0;
    }
    json rooms() { return json::parse(take(rooms_())); }
    // Hands back the probe's raw code: 0 when the loop took the message, 1 when the loop handle
    // refused it because the server is stopped. Text that is not JSON still gives 0.
    int broadcast(const std::string& event_json) { return broadcast_(event_json.c_str()); }
    /// Makes polls wait (or lets them go); how many are waiting.
    int hold_polls(bool hold) { return hold_polls_(hold ? 1 : 0); }

private:
    template <typename F>
    F symbol(const char* name) {
        void* found = dlsym(handle_, name);
        if (!found) throw std::runtime_error(std::string("probe lacks ") + name);
        return reinterpret_cast<F>(found);
    }
    // Takes ownership of text from the plug-in: copies it, then releases it with std::free, so a
    // hook has to return malloc memory. Null becomes an empty string, and freeing null does
    // nothing.
    static std::string take(char* text) {
        std::string s = text ? text : "";
        std::free(text);
        return s;
    }
    void* handle_;
    void (*reset_)();
    char* (*calls_)();
    int (*note_)(std::int64_t, const char*, int);
    char* (*rooms_)();
    int (*broadcast_)(const char*);
    int (*hold_polls_)(int);
};


// The process id keeps test processes that run side by side apart, and remove_all clears what an
// earlier process with the same id left. A second call with the same name in one process empties
// the first folder, so each test uses its own name.
std::filesystem::path make_empty_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Compared with the response byte for byte, so spacing and wording count.
const char* SYNC_UNAVAILABLE = R"({"detail":"Open Dental bridge plug-in is not available on this server"})";

class OdBridgeHost : public ::testing::Test {
protected:
    /// A screen on /ws with its INIT snapshot already read.
    static std::unique_ptr<ws_client> screen(running_server& srv) {
        auto ws = srv.connect_ws();
        // Reading INIT here means the next event a test reads is one it caused. EXPECT is used
        // because ASSERT returns without a value, which a function with a result does not allow.
        EXPECT_TRUE(ws->next_event("INIT")) << "no INIT snapshot";
        return ws;
    }
    /// Relays a marker and expects it to be the next event: nothing else was
    /// broadcast since the last event read.
    static void expect_nothing_broadcast(running_server& srv, ws_client& ws, const std::string& context) {
        const json marker{{"event", "TEST_MARKER"}, {"context", context}};
        // A failing ASSERT returns from this helper only; the calling test carries on with its
        // next line.
        ASSERT_EQ(srv.post("/broadcast", marker, srv.admin_headers()).status, 200) << context;
        const auto next = ws.next_json();
        ASSERT_TRUE(next) << context;
        EXPECT_EQ(next->dump(), marker.dump()) << context;
    }
    // Reads the row straight from the database, so it shows what was committed and not what was
    // broadcast. A missing room gives a null json.
    static json room(running_server& srv, std::int64_t id) {
        auto conn = srv.app().db.get_db();
        SQLite::Statement q(conn, "SELECT * FROM rooms WHERE id = ?");
        q.bind(1, static_cast<std::int64_t>(id));
        return q.executeStep() ? store::row_to_json(q) : json();
    }
    static void exec(running_server& srv, const std::string& sql) {
        auto conn = srv.app().db.get_db();
        conn.exec(sql);
    }

    // Members are built in this order and destroyed in reverse, and a test's server is a local of
    // the test body. The probe handle is therefore open before the server loads the plug-in and
    // closes after the server is gone.
    probe_library probe_;
    scoped_env plugin_dir_{"BELLWICK_PLUGIN_DIR", PROBE_DIR.string()};
};

TEST_F(OdBridgeHost, WithoutAPluginTheServerServesAndSyncNowAnswers503) {
    const auto empty = make_empty_dir("bw-no-plugin");
    // Replaces the fixture's folder for this test. It has to come before running_server, because
    // the plug-in is loaded while the server is being set up.
    scoped_env dir("BELLWICK_PLUGIN_DIR", empty.string());
    running_server srv;
    EXPECT_EQ(srv.get("/health").status, 200);
    EXPECT_EQ(srv.log_count("WARNING:od_bridge:od_bridge module unavailable (non-fatal): "), 1u);
    EXPECT_TRUE(srv.log_contains((empty / "od_bridge.so").string())) << "the warning names what failed";
    EXPECT_FALSE(srv.log_contains("lifespan: OpenDental bridge started"));
    EXPECT_EQ(srv.bridge(), nullptr);
    const auto res = srv.post("/od_bridge/sync-now", nullptr);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.body, SYNC_UNAVAILABLE);
    std::filesystem::remove_all(empty);
}

TEST_F(OdBridgeHost, CallOrderAcrossStartsAndStops) {
    {
        // The inner block ends the server's life before the last check, which needs the "destroy"
        // that comes with its destruction.
        running_server srv(server_options{.start = false});
        EXPECT_EQ(probe_.calls(), "create") << "constructed while the server is set up, before it listens";
        srv.start();
        EXPECT_EQ(probe_.calls(), "create,set_event_loop,start");
        EXPECT_TRUE(srv.log_contains("INFO:od_bridge:lifespan: OpenDental bridge started"));
        const auto lines = srv.log_lines();
        const auto at = [&](const std::string& text) {
            // Gives the position of the first line with the text, or end() when there is none. If
            // the heartbeat line were missing, end() would not be less than the bridge line's
            // position, so the comparison below fails for a missing line as well as for a wrong
            // order.
            return std::find_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_LT(at("lifespan: heartbeat.start OK"), at("lifespan: OpenDental bridge started"));

        srv.stop();
        EXPECT_EQ(probe_.calls(), "create,set_event_loop,start,stop") << "stop once at shutdown";
        srv.start();
        EXPECT_EQ(probe_.calls(), "create,set_event_loop,start,stop,set_event_loop,start")
            << "the same instance starts again with the new loop";
        EXPECT_EQ(srv.log_count("lifespan: OpenDental bridge started"), 2u);
    }
    EXPECT_EQ(probe_.calls(), "create,set_event_loop,start,stop,set_event_loop,start,stop,destroy");
}

TEST_F(OdBridgeHost, TheCfgFileIsHandedOverOnlyWhenItExists) {
    const auto empty = make_empty_dir("bw-cfg-plugin");
    scoped_env dir("BELLWICK_PLUGIN_DIR", empty.string());  // the server loads nothing itself
    running_server srv(server_options{.start = false});
    const auto cfg = empty / "bellwick.cfg";

    // The loaded host is a temporary that dies at the end of this statement, so "destroy" is
    // already on record when the next line compares the calls.
    EXPECT_TRUE(integrations::bridge_host::load(srv.app().paging, srv.app().settings, PROBE_DIR, cfg));
    EXPECT_EQ(probe_.calls(), "create,destroy");

    probe_.reset();
    // The unnamed stream closes at the end of the statement, so the setting is on disk before the
    // next load looks for the file.
    std::ofstream(cfg) << "OD_POLL=5\n";
    EXPECT_TRUE(integrations::bridge_host::load(srv.app().paging, srv.app().settings, PROBE_DIR, cfg));
    EXPECT_EQ(probe_.calls(), "create,load_from_cfg_file:" + cfg.string() + ",destroy");
    std::filesystem::remove_all(empty);
}

TEST_F(OdBridgeHost, AFailingConstructorOrCfgLoadLeavesTheServerWithoutPlugin) {
    {
        // The probe refuses the step named in this variable with the text "probe refused" and the
        // step, which the host then puts at the end of its warning.
        scoped_env fail("OD_BRIDGE_PROBE_FAIL", "create");
        running_server srv;
        EXPECT_TRUE(
            srv.log_contains("WARNING:od_bridge:od_bridge constructor failed (non-fatal): probe refused create"));
        EXPECT_EQ(srv.get("/health").status, 200);
        EXPECT_EQ(srv.post("/od_bridge/sync-now", nullptr).body, SYNC_UNAVAILABLE);
        EXPECT_FALSE(srv.log_contains("OpenDental bridge started"));
    }
    probe_.reset();
    {
        scoped_env fail("OD_BRIDGE_PROBE_FAIL", "load_from_cfg_file");
        const auto empty = make_empty_dir("bw-cfg-fail");
        // Keeps the server from loading the probe by itself, so the calls recorded below come from
        // the direct load alone.
        scoped_env dir("BELLWICK_PLUGIN_DIR", empty.string());
        running_server srv(server_options{.start = false});
        std::ofstream(empty / "bellwick.cfg") << "X=1\n";
        // The instance exists by the time the cfg file is refused, so load has to destroy it as
        // well as return nothing; the call list below ends in "destroy" for that reason.
        EXPECT_FALSE(
            integrations::bridge_host::load(srv.app().paging, srv.app().settings, PROBE_DIR, empty / "bellwick.cfg"));
        EXPECT_TRUE(srv.log_contains(
            "WARNING:od_bridge:od_bridge load_from_cfg_file failed (non-fatal): probe refused load_from_cfg_file"));
        EXPECT_EQ(probe_.calls(), "create,load_from_cfg_file:" + (empty / "bellwick.cfg").string() + ",destroy");
        std::filesystem::remove_all(empty);
    }
}

TEST_F(OdBridgeHost, AFailingStartIsLoggedAndTheServerRunsOn) {
    static const struct {
        const char* step;
        // The list ends at the step that failed: when set_event_loop is refused, start is not
        // attempted.
        const char* calls;
    } cases[] = {{"set_event_loop", "create,set_event_loop"}, {"start", "create,set_event_loop,start"}};
    for (const auto& c : cases) {
        probe_.reset();
        scoped_env fail("OD_BRIDGE_PROBE_FAIL", c.step);
        running_server srv;
        EXPECT_EQ(probe_.calls(), c.calls) << c.step;
        EXPECT_TRUE(srv.log_contains(
            std::string("WARNING:od_bridge:od_bridge start failed (non-fatal): probe refused ") + c.step))
            << c.step;
        EXPECT_FALSE(srv.log_contains("OpenDental bridge started")) << c.step;
        EXPECT_EQ(srv.get("/health").status, 200) << c.step;
        // A failed start differs from a failed constructor: the instance is kept, so a manual sync
        // is accepted with 200 where a server without plug-in answers 503.
        EXPECT_EQ(srv.post("/od_bridge/sync-now", nullptr).status, 200) << "the instance is still there: " << c.step;
    }
}

TEST_F(OdBridgeHost, ANoteIsStoredInFullAndBroadcastAsRoomUpdate) {
    running_server srv;
    exec(srv, "UPDATE rooms SET status = 'patient_seated' WHERE id = 2");
    // An empty status has to reach the screens as "available", and an inactive room still takes a
    // note; the last case below checks both.
    exec(srv, "UPDATE rooms SET status = '', active = 0 WHERE id = 3");
    auto ws = screen(srv);
    // 18 characters and 800 more make 818, well past 500, and the accented letters take several
    // bytes each, so a cut or a byte-wise slip would show.
    const std::string long_note = "09:30 Zoë Núñez — " + std::string(800, 'x');

    static const struct {
        std::int64_t room;
        bool own_thread;
        const char* name;
        const char* status;
    } cases[] = {
        {2, false, "Op 2", "patient_seated"}, {2, true, "Op 2", "patient_seated"}, {3, true, "Op 3", "available"}};
    for (const auto& c : cases) {
        // The suffix makes the two notes for room 2 differ, so a repeat of the first event cannot
        // pass for the second.
        const std::string note = long_note + (c.own_thread ? " (plug-in thread)" : "");
        ASSERT_TRUE(probe_.note(c.room, note, c.own_thread));
        const auto event = ws->next_json();
        ASSERT_TRUE(event) << "room " << c.room;
        const json expected{{"event", "ROOM_UPDATE"},
                            {"room_id", c.room},
                            {"room_name", c.name},
                            {"sticky_note", note},
                            {"status", c.status}};
        EXPECT_EQ(event->dump(), expected.dump()) << "room " << c.room;
        const json stored = room(srv, c.room);
        EXPECT_EQ(stored["sticky_note"], note) << "stored in full, not cut to 500";
        EXPECT_EQ(stored["status_since"], nullptr) << "status untouched";
    }

    ASSERT_TRUE(probe_.note(2, ""));
    const auto cleared = ws->next_json();
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["sticky_note"], "");

    // Nothing matches room 999, and that counts as neither an update nor an error: no event goes
    // out and nothing is logged.
    ASSERT_TRUE(probe_.note(999, "no such room", true));
    expect_nothing_broadcast(srv, *ws, "note for a missing room");
    EXPECT_FALSE(srv.log_contains("_update_room_note_sync error"));
}

TEST_F(OdBridgeHost, ScreensEndOnTheStoredNoteWhenThePlugInAndARequestWriteTogether) {
    running_server srv;
    auto ws = screen(srv);
    // The two writers announce themselves differently: the plug-in's note arrives as ROOM_UPDATE
    // with "sticky_note", the request's as an event with "note".
    const auto note_of = [](const json& event) {
        return event["event"] == "ROOM_UPDATE" ? event["sticky_note"] : event["note"];
    };
    // Which writer commits first is up to the scheduler, so many rounds are needed to meet both
    // orders and the narrow overlaps between them.
    for (int round = 0; round < 400; ++round) {
        const std::string n = std::to_string(round);
        std::thread plugin([&] { probe_.note(1, "plug-in " + n, true); });
        const auto res = srv.put("/rooms/1/note?note=desk%20" + n, nullptr);
        // The join comes before the first ASSERT: leaving the scope with a joinable thread would
        // terminate the process, and the thread uses n by reference.
        plugin.join();
        ASSERT_EQ(res.status, 200) << res.body;
        json last;
        // Each round causes two events, and both are read so that the next round starts level. If
        // "plug-in 7" commits first and "desk 7" second, the row holds "desk 7" and the second
        // event has to say so too.
        for (int k = 0; k < 2; ++k) {
            const auto event = ws->next_json();
            ASSERT_TRUE(event) << "round " << round;
            last = note_of(*event);
        }
        ASSERT_EQ(last, room(srv, 1)["sticky_note"]) << "events left out of commit order in round " << round;
    }
}

TEST_F(OdBridgeHost, NotesBeforeTheFirstStartAndAfterStopAreStoredNotBroadcast) {
    running_server srv(server_options{.start = false});
    // The server is built but not started, so the tables are not there yet and the write fails
    // inside the host. The probe still gets its normal return.
    ASSERT_TRUE(probe_.note(1, "before the database exists"));
    EXPECT_TRUE(srv.log_contains("WARNING:od_bridge:od_bridge: _update_room_note_sync error: "))
        << "the failure is logged, not passed to the plug-in";
    // Creates the tables without starting the loop, which separates the two effects: the note can
    // now be stored, but there is nothing to broadcast on.
    store::init_db(srv.app().db);
    ASSERT_TRUE(probe_.note(1, "before start"));
    EXPECT_EQ(room(srv, 1)["sticky_note"], "before start");
    srv.start();
    {
        auto ws = screen(srv);
        expect_nothing_broadcast(srv, *ws, "after the first start");
    }
    srv.stop();
    ASSERT_TRUE(probe_.note(1, "after stop", true));
    EXPECT_EQ(room(srv, 1)["sticky_note"], "after stop");
    EXPECT_EQ(probe_.broadcast(R"({"event":"LATE"})"), 1) << "the loop handle refuses work while stopped";
    srv.start();
    auto ws = screen(srv);
    expect_nothing_broadcast(srv, *ws, "after a restart");
    ASSERT_TRUE(probe_.note(1, "running again"));
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["sticky_note"], "running again");
}

TEST_F(OdBridgeHost, RoomListLeavesOutInactiveRooms) {
    running_server srv;
    // Two of the nine rooms go inactive, which leaves seven; the ids are compared as a list, so
    // their order counts as well.
    exec(srv, "UPDATE rooms SET active = 0 WHERE id IN (2, 8)");
    const json rooms = probe_.rooms();
    ASSERT_EQ(rooms.size(), 7u);
    EXPECT_EQ(rooms[0].dump(), R"({"id":1,"name":"Op 1","description":"Operatory 1","color":"#1565C0"})");
    std::vector<std::int64_t> ids;
    for (const auto& r : rooms) ids.push_back(r["id"].get<std::int64_t>());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7, 9}));
}

TEST_F(OdBridgeHost, BroadcastsRunOnTheLoopTheHostGave) {
    running_server srv;
    auto ws = screen(srv);
    ASSERT_EQ(probe_.broadcast(R"({"event":"OD_SCHEDULE","rooms":[1,2]})"), 0);
    const auto event = ws->next_json();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), R"({"event":"OD_SCHEDULE","rooms":[1,2]})");

    // The code is 0 here too: it says that the loop accepted the work, not that the text was
    // usable. The marker that follows shows that no screen got it.
    ASSERT_EQ(probe_.broadcast("[not an object"), 0);
    expect_nothing_broadcast(srv, *ws, "a message that is not a JSON object");
    EXPECT_TRUE(
        eventually([&] { return srv.log_contains("broadcast_fn ignored a message that is not a JSON object"); }));
}

TEST_F(OdBridgeHost, SyncNowPollsOnItsOwnThreadWhateverThePollDoes) {
    static const struct {
        const char* fail;
        const char* log;
    } cases[] = {{"", nullptr},
                 {"poll_once", "WARNING:od_bridge:od_bridge manual sync failed: probe refused poll_once"}};
    for (const auto& c : cases) {
        probe_.reset();
        scoped_env fail("OD_BRIDGE_PROBE_FAIL", c.fail);
        running_server srv;
        EXPECT_EQ(srv.get("/od_bridge/status", srv.admin_headers()).json_body()["last_sync"], nullptr) << "no sync has finished";
        // The answer comes before the poll has ended, so it is 200 with number 1 even in the case
        // where the poll fails. The number is 1 in both cases because each one builds a new
        // server.
        const auto res = srv.post("/od_bridge/sync-now", nullptr);
        EXPECT_EQ(res.status, 200) << c.fail;
        EXPECT_EQ(res.body, R"({"ok":true,"message":"Sync triggered.","sync":1})") << c.fail;
        // Linux keeps 15 bytes of a thread name: od-bridge-manual-sync.
        EXPECT_TRUE(eventually([&] { return probe_.calls().find("poll_once:od-bridge-manua") != std::string::npos; }))
            << probe_.calls();
        if (c.log) {
            EXPECT_TRUE(eventually([&] { return srv.log_contains(c.log); })) << c.fail;
        }
        // The status tells how the sync ended.
        const json expected{{"sync", 1}, {"ok", *c.fail == '\0'}, {"error", *c.fail ? "probe refused poll_once" : ""}};
        EXPECT_TRUE(eventually([&] { return srv.get("/od_bridge/status", srv.admin_headers()).json_body()["last_sync"] == expected; }))
            << srv.get("/od_bridge/status", srv.admin_headers()).body;
    }
}

TEST_F(OdBridgeHost, AtMostTwoManualSyncsRunAtOnceAndTheRestAre429) {
    running_server srv;
    // Being a local declared after the server, it is destroyed first, also when an ASSERT leaves
    // the test early with polls still held.
    struct release_polls {
        probe_library& probe;
        ~release_polls() { probe.hold_polls(false); }
    } released{probe_};  // before the server goes, which waits for its polls
    probe_.hold_polls(true);
    EXPECT_EQ(srv.post("/od_bridge/sync-now", nullptr).status, 200);
    EXPECT_EQ(srv.post("/od_bridge/sync-now", nullptr).status, 200);
    // The 200 answers do not prove that the poll threads have got as far as the hold, so the test
    // waits until the probe counts both.
    ASSERT_TRUE(eventually([&] { return probe_.hold_polls(true) == 2; })) << "both polls run";
    for (int i = 0; i < 3; ++i) {
        const auto refused = srv.post("/od_bridge/sync-now", nullptr);
        EXPECT_EQ(refused.status, 429);
        EXPECT_EQ(refused.body, R"({"detail":"Two syncs are already running; try again when one has finished."})");
    }
    EXPECT_EQ(probe_.hold_polls(true), 2) << "a refused sync starts no poll";
    EXPECT_EQ(srv.get("/od_bridge/status", srv.admin_headers()).json_body()["last_sync"], nullptr) << "both still under way";
    probe_.hold_polls(false);
    // A successful attempt starts a sync itself, and eventually stops at the first success, so
    // exactly one more sync begins here. Refused attempts use up no number: after syncs 1 and 2
    // and the refusals, this one is 3.
    EXPECT_TRUE(eventually([&] { return srv.post("/od_bridge/sync-now", nullptr).status == 200; }))
        << "a finished poll frees its place";
    EXPECT_TRUE(eventually([&] { return srv.get("/od_bridge/status", srv.admin_headers()).json_body()["last_sync"]["sync"] == 3; }))
        << "the numbers go on: the third sync is the last one to finish";
}

}  // namespace
}  // namespace bw::test
