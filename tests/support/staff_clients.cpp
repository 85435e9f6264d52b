/*
 * Both helpers go through the server's public HTTP and WebSocket interfaces and report trouble as
 * test failures rather than by throwing on an unexpected status.
 */
#include "tests/support/staff_clients.h"

#include <gtest/gtest.h>

namespace bw::test {

signed_in_user add_signed_in_user(running_server& server, const std::string& username,
                                  const std::string& display_name) {
    const auto created = server.post(
        "/users", {{"username", username}, {"pin", "123456"}, {"display_name", display_name}}, server.admin_headers());
    EXPECT_EQ(created.status, 201) << created.body;
    const auto login = server.post("/users/login", {{"username", username}, {"pin", "123456"}});
    EXPECT_EQ(login.status, 200) << login.body;
    return {created.json_body()["id"], login.json_body()["token"]};
}

std::unique_ptr<ws_client> connect_registered(running_server& server, json registration) {
    auto ws = server.connect_ws();
    const std::string device_id = registration["device_id"];
    registration["event"] = "REGISTER";
    ws->send_json(registration);
    // An update sent before this registration took effect may arrive first, so updates are read
    // until one lists the device. Each wait starts with a fresh timeout.
    for (;;) {
        const auto update = ws->next_event("DEVICES_UPDATE");
        if (!update) {
            // The client is returned even on failure, so callers never get a null pointer.
            ADD_FAILURE() << "no DEVICES_UPDATE for " << device_id;
            return ws;
        }
        for (const auto& d : (*update)["devices"])
            if (d["device_id"] == device_id) return ws;
    }
}

}  // namespace bw::test
