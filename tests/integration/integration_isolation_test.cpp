// Paging never waits on Open Dental: integration routes run on their own
// bounded workers, and patient data needs the admin key.
#include "server/integrations/od_mysql.h"
#include "tests/support/silent_peer.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

const char* BUSY = R"({"detail":"Open Dental requests are busy; try again in a moment."})";

// A call that waited on the silent peer takes the whole Open Dental time-out;
// one that did not wait answers in a small part of it, however busy the machine.
constexpr auto FAR_BELOW_THE_HANG = integrations::OD_MYSQL_TIMEOUT / 5;

int ready_count(std::vector<std::future<http_result>>& calls) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](auto& f) {
        return f.wait_for(0s) == std::future_status::ready;
    }));
}

class IntegrationIsolation : public ::testing::Test {
protected:
    // Points the database bridge at a peer that accepts and never speaks.
    void configure_hanging_bridge() {
        const json body{{"host", "127.0.0.1"}, {"port", peer_.port()}, {"user", "reader"}, {"password", "x"}};
        ASSERT_EQ(srv_.post("/od_bridge/configure", body, srv_.admin_headers()).status, 200);
    }
    std::int64_t first_room_and_type(std::int64_t& type) {
        type = srv_.get("/button-types").json_body()[0]["id"].get<std::int64_t>();
        return srv_.get("/rooms").json_body()[0]["id"].get<std::int64_t>();
    }

    silent_peer peer_{silent_peer::mode::hold};
    running_server srv_;
};

TEST_F(IntegrationIsolation, PagesKeepTheirLatencyWhileEveryIntegrationCallHangs) {
    configure_hanging_bridge();
    std::int64_t type = 0;
    const std::int64_t room = first_room_and_type(type);
    std::vector<std::future<http_result>> hanging;
    for (int i = 0; i < 20; ++i)
        hanging.push_back(std::async(std::launch::async, [this] {
            return srv_.get("/od_bridge/status", srv_.admin_headers());
        }));
    ASSERT_TRUE(eventually([&] { return peer_.accepted() >= 4; })) << "the integration workers are all waiting";
    for (int i = 0; i < 200; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const auto res = srv_.post("/pages", json{{"room_id", room}, {"button_type_id", type}});
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(res.status, 201) << res.body;
        ASSERT_LT(took, FAR_BELOW_THE_HANG)
            << "page " << i << " took " << std::chrono::duration<double, std::milli>(took).count() << " ms";
    }
    // The four waiting behind the first four take the workers as soon as they
    // time out: while four or more are unanswered, every worker still hangs.
    EXPECT_LE(ready_count(hanging), 16) << "the pages were measured while every integration worker hung";

    int busy = 0, answered = 0;
    for (auto& f : hanging) {
        const auto res = f.get();
        if (res.status == 503 && res.body == BUSY) ++busy;
        if (res.status == 200) ++answered;
    }
    EXPECT_EQ(busy, 12) << "beyond eight in flight, integration calls are refused at once";
    EXPECT_EQ(answered, 8) << "those in flight answer once Open Dental times out";
}

TEST_F(IntegrationIsolation, AFullLaneIsRefusedAtOnceAndFreesItsPlacesAfterwards) {
    configure_hanging_bridge();
    std::vector<std::future<http_result>> hanging;
    for (int i = 0; i < 12; ++i)
        hanging.push_back(std::async(std::launch::async,
                                     [this] { return srv_.get("/od_bridge/status", srv_.admin_headers()); }));
    // Four of the twelve are answered at once: eight are in flight and stay so until Open Dental times out.
    ASSERT_TRUE(eventually([&] { return ready_count(hanging) == 4; }));
    const auto admin = srv_.admin_headers();
    static const char* routes[] = {"/od_bridge/status", "/od_bridge/today", "/integrations/opendental/appointments"};
    for (const char* target : routes) {
        const auto started = std::chrono::steady_clock::now();
        const auto res = srv_.get(target, admin);
        EXPECT_LT(std::chrono::steady_clock::now() - started, FAR_BELOW_THE_HANG) << target;
        EXPECT_EQ(res.status, 503) << target;
        EXPECT_EQ(res.body, BUSY) << target;
    }
    EXPECT_EQ(srv_.get("/integrations/opendental/status").status, 200) << "settings reads do not wait on Open Dental";
    int busy = 0;
    for (auto& f : hanging) busy += f.get().status == 503;
    EXPECT_EQ(busy, 4);
    EXPECT_EQ(srv_.get("/od_bridge/status", srv_.admin_headers()).status, 200)
        << "after the time-outs the lane takes calls again";
}

TEST_F(IntegrationIsolation, TodaysAppointmentsNeedTheAdminKey) {
    static const char* routes[] = {"/od_bridge/today", "/integrations/opendental/appointments"};
    for (const char* target : routes) {
        for (const auto& headers : {std::map<std::string, std::string>{},
                                    std::map<std::string, std::string>{{"X-BW-Key", "not-the-key"}}}) {
            const auto res = srv_.get(target, headers);
            EXPECT_EQ(res.status, 401) << target;
            EXPECT_EQ(res.body, R"({"detail":"Missing or invalid X-BW-Key header."})") << target;
        }
        EXPECT_EQ(srv_.get(target, srv_.admin_headers()).status, 400) << target << ": not configured, but admitted";
    }
}

}  // namespace
}  // namespace bw::test
