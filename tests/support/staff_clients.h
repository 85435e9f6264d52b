#pragma once
// Staff users and registered screens made through the server's own interfaces.
#include "tests/support/test_server.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bw::test {

struct signed_in_user {
    std::int64_t id;
    std::string token;
};

/// Creates a staff user (PIN 123456) with the admin key and signs it in.
signed_in_user add_signed_in_user(running_server& server, const std::string& username,
                                  const std::string& display_name);

/// Opens /ws, sends REGISTER with `registration` (which names the device_id)
/// and waits until the server lists the device.
std::unique_ptr<ws_client> connect_registered(running_server& server, json registration);

}  // namespace bw::test
