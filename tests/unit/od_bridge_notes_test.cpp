// The schedule-sync plug-in's inner parts: what a room's note says, how the
// settings are read, and which readings lead to note writes and pages (with a
// fake host behind the C callbacks).
#include "plugins/od_bridge/bridge_settings.h"
#include "plugins/od_bridge/room_notes.h"
#include "plugins/od_bridge/schedule_sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace od_bridge_plugin {
namespace {

// Follows a day's appointments from patient label to appointment line to room note, then the
// reading of settings, and finally schedule_sync writing notes and raising pages. The sync tests
// run against fake_host, which records what arrives through the C callbacks, so a test can count
// calls as well as compare their text. Each reading gets its number when it is built, and apply
// compares it with what earlier readings left behind. The order of reading and apply calls within
// a test is therefore part of what it checks.
scheduled_appointment apt(long long num, long long op, long long status, const char* time, bool seated,
                          const char* fname, const char* lname, const char* prov = "DOC1",
                          const char* proc = "Ex, 2BW") {
    return {num, op, status, time, seated, fname, lname, prov, proc};
}

TEST(OdBridgeNotes, PatientsAreInitialsUnlessFullNamesAreAllowed) {
    // Initials are put in upper case, accented letters included, and a blank name adds nothing.
    // "Patient" stands in when both names are blank, and a full name without a first name has no
    // leading space.
    static const struct {
        const char* fname;
        const char* lname;
        bool full;
        const char* label;
    } cases[] = {{"Alice", "Smith", false, "A.S."},     {"zoë", "núñez", false, "Z.N."},
                 {"Bob", "O'Brien", false, "B.O."},     {"", "Lee", false, "L."},
                 {" ", "", false, "Patient"},           {"Alice", "Smith", true, "Alice Smith"},
                 {"Zoë", "Núñez", true, "Zoë Núñez"},   {"", "Lee", true, "Lee"}};
    for (const auto& c : cases) {
        const auto a = apt(1, 1, APT_SCHEDULED, "09:00", false, c.fname, c.lname);
        EXPECT_EQ(patient_label(a, c.full), c.label) << c.fname << " " << c.lname << " full=" << c.full;
    }
}

TEST(OdBridgeNotes, ALineCarriesTimeProcedureAndProviderWhenShown) {
    const std::string long_proc = "Composite resin, two surfaces, posterior; tooth 30";
    // An empty procedure or provider vanishes together with its space or brackets, and switching
    // the provider off gives the same line as having none.
    static const struct {
        const char* prov;
        const char* proc;
        bool show_provider;
        const char* line;
    } cases[] = {{"DOC1", "Ex, 2BW", true, "A.S. 09:00 Ex, 2BW (DOC1)"},
                 {"DOC1", "Ex, 2BW", false, "A.S. 09:00 Ex, 2BW"},
                 {"", "Ex, 2BW", true, "A.S. 09:00 Ex, 2BW"},
                 {"HYG1", "", true, "A.S. 09:00 (HYG1)"},
                 {"", "", true, "A.S. 09:00"}};
    for (const auto& c : cases) {
        note_style style;
        style.show_provider = c.show_provider;
        EXPECT_EQ(appointment_line(apt(1, 1, APT_SCHEDULED, "09:00", false, "Alice", "Smith", c.prov, c.proc), style),
                  c.line)
            << c.prov << "/" << c.proc << "/" << c.show_provider;
    }
    // The procedure has 28 characters, so the limit of 24 falls inside "complète" and the cut goes
    // back to the end of "couronne".
    EXPECT_EQ(appointment_line(apt(1, 1, APT_SCHEDULED, "09:30", false, "Zoë", "Núñez", "", "Céramique, couronne complète"), {}),
              "Z.N. 09:30 Céramique, couronne")
        << "counted in characters, not bytes";
    // "Composite resin, two" is 20 characters long and the next word would run past 24, so it is
    // left out whole.
    EXPECT_EQ(appointment_line(apt(1, 1, APT_SCHEDULED, "09:30", false, "Zoë", "Núñez", "", long_proc.c_str()), {}),
              "Z.N. 09:30 Composite resin, two")
        << "the procedure is cut at a word within 24 characters";
}

TEST(OdBridgeNotes, TheNoteShowsTheChairAndWhoIsNext) {
    const auto a = apt(1, 1, APT_SCHEDULED, "08:00", false, "Alice", "Smith");
    const auto a_seated = apt(1, 1, APT_SCHEDULED, "08:00", true, "Alice", "Smith");
    // Still marked as seated, so the cases below show that a complete status outweighs the seated
    // flag: with auto-clear on, this appointment no longer holds the chair.
    const auto a_done = apt(1, 1, APT_COMPLETE, "08:00", true, "Alice", "Smith");
    const auto b = apt(2, 1, APT_ASAP, "10:00", false, "Bob", "O'Brien", "", "Crown");
    const auto b_done = apt(2, 1, APT_COMPLETE, "10:00", false, "Bob", "O'Brien", "", "Crown");
    static const char* const A = "A.S. 08:00 Ex, 2BW (DOC1)";
    static const char* const NEXT_A = "Next: A.S. 08:00 Ex, 2BW (DOC1)";
    static const char* const NEXT_B = "Next: B.O. 10:00 Crown";
    static const char* const THEN_B = "Next: B.O. 10:00";  // below a chair line: no procedure
    // Someone seated and not complete gets the chair line, with the first one waiting below it.
    // With nobody in the chair, the first one waiting is shown alone, procedure and provider
    // included. With auto-clear off, the last completed appointment keeps the chair until somebody
    // else is seated, even if the completed one has the later time, as in the final case.
    const struct {
        const char* name;
        std::vector<scheduled_appointment> day;
        bool auto_clear;
        std::string note;
    } cases[] = {
        {"nothing booked", {}, true, ""},
        {"both waiting", {a, b}, true, NEXT_A},
        {"first seated", {a_seated, b}, true, std::string(A) + "\n" + THEN_B},
        {"first done, auto-clear", {a_done, b}, true, NEXT_B},
        {"first done, no auto-clear", {a_done, b}, false, std::string(A) + "\n" + THEN_B},
        {"all done, auto-clear", {a_done, b_done}, true, ""},
        {"all done, no auto-clear: the last one stays", {a_done, b_done}, false, "B.O. 10:00 Crown"},
        {"seated one wins over a done one", {b_done, a_seated}, false, A},
    };
    for (const auto& c : cases) {
        note_style style;
        style.auto_clear_on_complete = c.auto_clear;
        EXPECT_EQ(room_note(c.day, style), c.note) << c.name;
    }
}

TEST(OdBridgeSettings, DefaultsMatchTheServersAndStoredValuesWin) {
    const bridge_settings none(json::object(), {});
    EXPECT_FALSE(none.configured());
    EXPECT_EQ(none.connection().port, "3306");
    EXPECT_EQ(none.connection().database, "opendental");
    EXPECT_EQ(none.poll_interval(), std::chrono::seconds(5));
    EXPECT_TRUE(none.show_provider());
    EXPECT_FALSE(none.auto_alert_on_seated());
    EXPECT_TRUE(none.auto_clear_on_complete());
    EXPECT_FALSE(none.full_names()) << "initials by default";
    EXPECT_TRUE(none.auto_sync()) << "an installation that never stored the switch polls as before";
    EXPECT_EQ(none.op_map(), json::object());
    // Once the switch is stored, only the exact text "true" turns it on; "yes" counts as off,
    // unlike a missing row, which counts as on.
    for (const char* on : {"true", "false", "yes"})
        EXPECT_EQ(bridge_settings(json{{"odbridge_enabled", on}}, {}).auto_sync(), std::string(on) == "true") << on;

    // Every value is text, as settings rows are: the port, the interval, the flags and even the
    // map have to be parsed from strings.
    const json rows{{"od_host", "db.local"}, {"od_user", "reader"}, {"od_password", "pw"},
                    {"od_port", "3307"},     {"od_database", "od2"}, {"odbridge_poll_interval", "60"},
                    {"odbridge_show_provider", "false"}, {"odbridge_auto_alert", "true"},
                    {"odbridge_auto_clear", "false"},     {"odbridge_op_map", R"({"3":"Hygiene"})"}};
    const bridge_settings stored(rows, {});
    EXPECT_TRUE(stored.configured());
    EXPECT_EQ(stored.connection().host, "db.local");
    EXPECT_EQ(stored.connection().password, "pw");
    EXPECT_EQ(stored.connection().port, "3307");
    EXPECT_EQ(stored.connection().database, "od2");
    EXPECT_EQ(stored.poll_interval(), std::chrono::seconds(60));
    EXPECT_FALSE(stored.show_provider());
    EXPECT_TRUE(stored.auto_alert_on_seated());
    EXPECT_FALSE(stored.auto_clear_on_complete());
    EXPECT_EQ(stored.op_map().dump(), R"({"3":"Hygiene"})");

    // Numbers below one second are raised to one second, so 0 and -4 cannot make the poll loop
    // spin. Text that is not a number gives the default of five seconds instead.
    static const struct {
        const char* stored;
        std::chrono::milliseconds interval;
    } intervals[] = {{"0", std::chrono::seconds(1)}, {"-4", std::chrono::seconds(1)}, {"x", std::chrono::seconds(5)}};
    for (const auto& c : intervals)
        EXPECT_EQ(bridge_settings(json{{"odbridge_poll_interval", c.stored}}, {}).poll_interval(), c.interval)
            << c.stored;

    // Unreadable map text leaves an empty map and keeps the reason in op_map_error, so the caller
    // can go on with the "Op N" names and still report the problem.
    const bridge_settings broken_map(json{{"odbridge_op_map", "{'3':"}}, {});
    EXPECT_EQ(broken_map.op_map(), json::object());
    EXPECT_FALSE(broken_map.op_map_error().empty());
    EXPECT_FALSE(bridge_settings(json{{"od_host", "h"}, {"od_user", ""}}, {}).configured());
}

TEST(OdBridgeSettings, TheCfgFileGivesFullNamesAndAPollInterval) {
    // The process id keeps test runs that go on at the same time from sharing the file.
    const auto file = std::filesystem::temp_directory_path() / ("od-bridge-cfg-" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. The text also covers a comment line, spaces around the equals sign
    // and a key in upper case.
    std::ofstream(file) << "# bridge\nodbridge_full_names = true\nODBRIDGE_POLL_INTERVAL_MS=150\n";
    const cfg_defaults cfg = cfg_defaults::read(file);
    std::filesystem::remove(file);
    EXPECT_TRUE(cfg.full_names);
    // Stops the test here when the interval is missing, because the next line dereferences it.
    ASSERT_TRUE(cfg.poll_interval);
    EXPECT_EQ(*cfg.poll_interval, std::chrono::milliseconds(150));

    // The two settings have opposite precedence: the cfg interval of 150 ms beats the stored 60
    // seconds, but a stored full-names value beats the cfg one.
    const bridge_settings from_cfg(json{{"odbridge_poll_interval", "60"}}, cfg);
    EXPECT_TRUE(from_cfg.full_names());
    EXPECT_EQ(from_cfg.poll_interval(), std::chrono::milliseconds(150)) << "the cfg interval replaces the stored one";
    EXPECT_FALSE(bridge_settings(json{{"odbridge_full_names", "false"}}, cfg).full_names()) << "a stored value wins";

    // A file that does not exist gives empty defaults and no exception.
    EXPECT_FALSE(cfg_defaults::read("/nonexistent/bellwick.cfg").poll_interval);
}

// ---- schedule_sync against a fake host.

struct fake_host {
    // Every call is appended, repeats included, so the size tells how many writes were made and
    // not just what the rooms show now.
    std::vector<std::pair<std::int64_t, std::string>> notes;
    std::vector<std::int64_t> pages;
    std::vector<std::string> warnings;
    // Room 7 has a name that does not follow the "Op N" pattern, so it can only be reached through
    // the operatory map.
    std::string rooms = R"([{"id":1,"name":"Op 1"},{"id":2,"name":"Op 2"},{"id":7,"name":"Hygiene"}])";
    bool refuse_pages = false;

    od_bridge_callbacks callbacks() {
        // Value-initialized, so a callback that is not set below is null and not garbage.
        od_bridge_callbacks c{};
        // Lambdas without captures convert to C function pointers, and the object comes back to
        // them as the context argument. The fake must therefore stay at this address for as long
        // as the table is in use.
        c.context = this;
        c.update_room_note_fn = [](void* self, std::int64_t room, const char* note) {
            static_cast<fake_host*>(self)->notes.emplace_back(room, note);
        };
        // The text is a fresh copy that the receiver owns and hands back through free_text, which
        // has to use free because strdup allocates with malloc.
        c.get_rooms_fn = [](void* self) { return strdup(static_cast<fake_host*>(self)->rooms.c_str()); };
        c.free_text = [](void*, char* text) { std::free(text); };
        return c;
    }
    od_bridge_host_services services() {
        od_bridge_host_services s{};
        // Tells the receiver how large this table is, as C interfaces do so that a struct can grow
        // later.
        s.size = sizeof s;
        s.context = this;
        s.get_settings_fn = [](void*, char*, std::size_t) { return strdup("{}"); };
        // Zero means the page was raised. Any other result is a refusal, with the reason written
        // into the caller's buffer within its size, and the room is then not recorded.
        s.raise_page_fn = [](void* self, std::int64_t room, const char* label, char* error, std::size_t size) {
            auto* host = static_cast<fake_host*>(self);
            if (host->refuse_pages) {
                std::snprintf(error, size, "no button type labelled \"%s\"", label);
                return 1;
            }
            host->pages.push_back(room);
            return 0;
        };
        // The level is ignored, so a message of any severity would count in the tests on warnings.
        s.log_fn = [](void* self, int, const char* message) {
            static_cast<fake_host*>(self)->warnings.emplace_back(message);
        };
        s.free_text = [](void*, char* text) { std::free(text); };
        return s;
    }
};

class OdBridgeSync : public ::testing::Test {
protected:
    // Members are built in the order they are declared: the fake first, since both tables keep its
    // address, then the link over the callbacks and the sync over the link. Moving a declaration
    // would hand out references to objects not yet built.
    OdBridgeSync() : callbacks_(fake_.callbacks()), services_(fake_.services()), link_(callbacks_), sync_(link_) {
        // The link gets the address of the member, not of a temporary, so the table lives as long
        // as the fixture.
        link_.attach(&services_);
    }
    schedule_reading reading(std::vector<scheduled_appointment> day, bool auto_alert = true) {
        schedule_reading r;
        // The number is taken when the reading is made, not when it is applied, which lets a test
        // apply two readings in the wrong order.
        r.number = sync_.number_reading();
        r.day = std::move(day);
        r.auto_alert_on_seated = auto_alert;
        r.op_map = json{{"3", "Hygiene"}};
        return r;
    }
    void apply(const schedule_reading& r) {
        // The second argument is asked whether the reading is still wanted; here it always is.
        sync_.apply(r, [] { return true; });
    }

    fake_host fake_;
    od_bridge_callbacks callbacks_;
    od_bridge_host_services services_;
    host_link link_;
    schedule_sync sync_;
};

TEST_F(OdBridgeSync, NotesAreWrittenOnlyWhenTheyChange) {
    const auto a = apt(11, 1, APT_SCHEDULED, "08:00", false, "Alice", "Smith");
    const auto b = apt(12, 3, APT_SCHEDULED, "09:00", false, "Bob", "Lee");
    apply(reading({a, b}));
    using notes = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(fake_.notes, (notes{{1, "Next: A.S. 08:00 Ex, 2BW (DOC1)"}, {7, "Next: B.L. 09:00 Ex, 2BW (DOC1)"}}))
        << "operatory 1 falls back to Op 1, operatory 3 is mapped to Hygiene; room 2 has nothing and is left alone";
    apply(reading({a, b}));
    EXPECT_EQ(fake_.notes.size(), 2u) << "an unchanged schedule writes nothing";
    // Appointment 11 was the only one in room 1. Its room no longer occurs in the reading, so the
    // sync has to remember which rooms it wrote to in order to clear them.
    apply(reading({b}));
    ASSERT_EQ(fake_.notes.size(), 3u);
    EXPECT_EQ(fake_.notes.back(), (std::pair<std::int64_t, std::string>{1, ""})) << "a room whose appointments left is cleared";
    // The clearing is itself remembered, so the empty note is not written a second time.
    apply(reading({b}));
    EXPECT_EQ(fake_.notes.size(), 3u);
}

TEST_F(OdBridgeSync, AnOlderReadingNeverOverwritesANewerOne) {
    // Built first, so it has the lower number. Had it been applied after the newer one, it would
    // have put "Next:" back in front of a patient who is already in the chair.
    const auto older = reading({apt(11, 1, APT_SCHEDULED, "08:00", false, "Alice", "Smith")});
    const auto newer = reading({apt(11, 1, APT_SCHEDULED, "08:00", true, "Alice", "Smith")});
    apply(newer);
    apply(older);
    ASSERT_EQ(fake_.notes.size(), 1u);
    EXPECT_EQ(fake_.notes[0].second, "A.S. 08:00 Ex, 2BW (DOC1)");
}

TEST_F(OdBridgeSync, SeatingPagesOncePerAppointmentAfterTheFirstReading) {
    const auto waiting = apt(21, 2, APT_SCHEDULED, "08:00", false, "Alice", "Smith");
    const auto seated = apt(21, 2, APT_SCHEDULED, "08:00", true, "Alice", "Smith");
    const auto already = apt(22, 1, APT_SCHEDULED, "07:00", true, "Bob", "Lee");
    // The first reading is only a baseline: appointment 22 counts as seen without a page, and 21
    // is noted as not yet seated.
    apply(reading({already, waiting}));
    EXPECT_TRUE(fake_.pages.empty()) << "who sat before the first reading was paged already (or long ago)";
    // Appointment 21 goes from waiting to seated between two readings, which is what raises the
    // page for its room.
    apply(reading({already, seated}));
    EXPECT_EQ(fake_.pages, std::vector<std::int64_t>{2});
    apply(reading({already, seated}));
    apply(reading({already, seated}));
    EXPECT_EQ(fake_.pages, std::vector<std::int64_t>{2}) << "once per appointment";

    apply(reading({apt(23, 1, APT_COMPLETE, "10:00", true, "Carol", "Park")}));
    EXPECT_EQ(fake_.pages.size(), 1u) << "an appointment already complete is not paged";
    // Appointment 24 is marked as seen although no page goes out, which is why the next reading,
    // with auto-alert on, stays silent too.
    apply(reading({apt(24, 1, APT_SCHEDULED, "11:00", true, "Dan", "Quinn")}, false));
    EXPECT_EQ(fake_.pages.size(), 1u) << "auto-alert off";
    apply(reading({apt(24, 1, APT_SCHEDULED, "11:00", true, "Dan", "Quinn")}, true));
    EXPECT_EQ(fake_.pages.size(), 1u) << "switching auto-alert on does not page who sat meanwhile";
}

TEST_F(OdBridgeSync, MissingRoomsAndRefusedPagesAreLoggedOnce) {
    fake_.refuse_pages = true;
    // Operatory 9 has no map entry and there is no room called "Op 9", so the first warning comes
    // from this reading. Operatory 2 has a room and is needed for the refused page.
    apply(reading({apt(31, 9, APT_SCHEDULED, "08:00", false, "Alice", "Smith"),
                   apt(32, 2, APT_SCHEDULED, "09:00", false, "Bob", "Lee")}));
    apply(reading({apt(31, 9, APT_SCHEDULED, "08:00", true, "Alice", "Smith"),
                   apt(32, 2, APT_SCHEDULED, "09:00", true, "Bob", "Lee")}));
    // Repeats the reading before it. The missing room has now come up three times and the refused
    // page could be tried again, yet the count stays at two.
    apply(reading({apt(31, 9, APT_SCHEDULED, "08:00", true, "Alice", "Smith"),
                   apt(32, 2, APT_SCHEDULED, "09:00", true, "Bob", "Lee")}));
    ASSERT_EQ(fake_.warnings.size(), 2u) << ::testing::PrintToString(fake_.warnings);
    EXPECT_EQ(fake_.warnings[0],
              "od_bridge: operatory 9 belongs to the room \"Op 9\", which is not an active room; its appointments are "
              "left off the notes");
    EXPECT_EQ(fake_.warnings[1], "od_bridge: could not raise \"Patient Ready\" for room 2: no button type labelled "
                                 "\"Patient Ready\"");
    for (const auto& w : fake_.warnings) EXPECT_EQ(w.find("Smith"), std::string::npos) << "no patient data in the log";
}

TEST_F(OdBridgeSync, AReadingThatIsNoLongerWantedStopsBeforeItsFirstWrite) {
    // The sync asks before it writes, so a false answer leaves even the first note of a fresh sync
    // unwritten.
    sync_.apply(reading({apt(41, 1, APT_SCHEDULED, "08:00", false, "Alice", "Smith")}), [] { return false; });
    EXPECT_TRUE(fake_.notes.empty());
}

}  // namespace
}  // namespace od_bridge_plugin
