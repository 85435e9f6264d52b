// Appointment rows to entries, the operatory map, the REST request's shape
// and the local date.
#include "server/integrations/local_date.h"
#include "server/integrations/od_appointments.h"
#include "server/integrations/opendental_rest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace bw::integrations {
namespace {

// Checks the steps that turn an appointment row into a published JSON entry, then the REST address
// and authorization value, and lastly the local date text. Apart from the date, each step is
// checked as input against expected output, mostly over a table whose loop names the failing input
// and carries on with the next row. The only state shared with the rest of the process is the TZ
// variable, which in_time_zone changes around a body and then puts back.
TEST(OdAppointments, StatusNamesFollowOpenDentalsEnumeration) {
    static const struct {
        long long code;
        const char* name;
    } cases[] = {{1, "Scheduled"}, {2, "Complete"}, {4, "ASAP"}, {6, "Planned"}, {3, ""}, {5, ""}, {0, ""}, {7, ""}};
    for (const auto& c : cases) EXPECT_EQ(status_name(c.code), c.name) << "AptStatus " << c.code;
}

TEST(OdAppointments, RoomComesFromTheMapElseOpN) {
    // Keys are operatory numbers written as text. A string found there is used even when it is
    // empty, so 12 gives "", while a missing key (7) or a value that is not a string (5) falls
    // back to "Op N".
    const json map = json::parse(R"({"3": "Hygiene A", "12": "", "5": 7})");
    static const struct {
        long long op;
        const char* room;
    } cases[] = {{3, "Hygiene A"}, {12, ""}, {7, "Op 7"}, {5, "Op 5"}, {0, "Op 0"}};
    for (const auto& c : cases) EXPECT_EQ(room_for_operatory(map, c.op), c.room) << "operatory " << c.op;
    EXPECT_EQ(room_for_operatory(json::object(), 4), "Op 4");
}

TEST(OdAppointments, EntryHasThePublishedKeysInOrder) {
    // The row holds the last name before the first name, and the entry joins them the other way
    // round. Comparing the whole dump fixes the key order as well as the values.
    od_appointment_row row{42, 3, 2, "2031-05-14 09:30:00", "Núñez", "Zoë", "HYG1", "Prophy"};
    const json entry = appointment_entry(row, json::parse(R"({"3": "Op Three"})"));
    EXPECT_EQ(entry.dump(),
              R"({"apt_num":42,"operatory_num":3,"room_name":"Op Three","status":"Complete","status_code":2,)"
              R"("apt_datetime":"2031-05-14 09:30:00","patient_name":"Zoë Núñez","provider":"HYG1",)"
              R"("procedure":"Prophy"})");
}

// The second case ends after 40 characters but 42 bytes, because é and è take two bytes each in
// UTF-8; a cut by bytes would lose the end of "implant".
TEST(OdAppointments, ProcedureIsCutToFortyCharacters) {
    static const struct {
        const char* description;
        const char* expected;
    } cases[] = {
        {"Composite resin, two surfaces, posterior; tooth 30", "Composite resin, two surfaces, posterior"},
        {"Céramique, couronne complète sur implant, molaire", "Céramique, couronne complète sur implant"},
        {"exactly forty characters long, no more..", "exactly forty characters long, no more.."},
        {"", ""},
    };
    for (const auto& c : cases) {
        od_appointment_row row;
        row.proc_descript = c.description;
        EXPECT_EQ(appointment_entry(row, json::object())["procedure"], c.expected) << c.description;
    }
}

// Trailing slashes of the base are dropped, however many, while a path such as /base stays. The
// one date is sent as start and end under both spellings of the parameters.
TEST(OdRest, AddressKeepsOneSlashBeforeApi) {
    static const struct {
        const char* base;
        const char* expected;
    } cases[] = {
        {"http://od.local:8080", "http://od.local:8080/api/v1/appointments"},
        {"http://od.local:8080/", "http://od.local:8080/api/v1/appointments"},
        {"http://od.local:8080//", "http://od.local:8080/api/v1/appointments"},
        {"https://od.local/base/", "https://od.local/base/api/v1/appointments"},
        {"", "/api/v1/appointments"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appointments_url(c.base, "2031-05-14"),
                  std::string(c.expected) +
                      "?AptDateStart=2031-05-14&AptDateEnd=2031-05-14&dateStart=2031-05-14&dateEnd=2031-05-14")
            << c.base;
}

// Only a key with text on both sides of the slash gets the ODFHIR scheme, and a key that already
// carries the scheme does not get it twice.
TEST(OdRest, AuthorizationFollowsTheKeysForm) {
    static const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"", "Bearer "},
        {"abc123", "Bearer abc123"},
        {"devKey/custKey", "ODFHIR devKey/custKey"},
        {"ODFHIR devKey/custKey", "ODFHIR devKey/custKey"},
        {"/custKey", "Bearer /custKey"},
        {"devKey/", "Bearer devKey/"},
    };
    for (const auto& c : cases) EXPECT_EQ(authorization_value(c.key), c.expected) << "key '" << c.key << "'";
}

// Runs `body` with the process time zone set to `tz`, then restores it.
template <typename F>
void in_time_zone(const char* tz, F body) {
    const char* old = std::getenv("TZ");
    // The value is copied because the later setenv may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    ::setenv("TZ", tz, 1);
    ::tzset();
    body();
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(OdLocalDate, DateIsTheLocalCalendarDay) {
    using namespace std::chrono;
    // POSIX zone strings count westward, so BWT+5 is five hours behind UTC and 02:30 becomes 21:30
    // the day before.
    const time_point t = sys_days{year{2031} / 5 / 15} + hours(2) + minutes(30);  // 02:30 UTC
    in_time_zone("BWT+5", [&] { EXPECT_EQ(local_date_text(t), "2031-05-14"); });
    in_time_zone("UTC0", [&] { EXPECT_EQ(local_date_text(t), "2031-05-15"); });
    // Fourteen hours earlier is 12:30 UTC on the 14th; BWT-12 is twelve hours ahead, which gives
    // 00:30 on the 15th.
    in_time_zone("BWT-12", [&] { EXPECT_EQ(local_date_text(t - hours(14)), "2031-05-15"); });
}

}  // namespace
}  // namespace bw::integrations
