#pragma once
// What tests need around a server: environment variables, loopback ports, waiting for a condition.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace bw::test {

/// Sets (or with no value, removes) an environment variable for the life of the object.
class scoped_env {
public:
    scoped_env(std::string name, std::optional<std::string> value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

/// A listening socket on 127.0.0.1 at a port the system chose; throws when none can be made.
int listen_on_loopback(std::uint16_t& port);
/// A loopback port with nothing listening on it.
std::uint16_t closed_loopback_port();
/// A base port below the kernel's ephemeral range whose next port (the phone
/// port) is free too. Other tests' client sockets and their TIME_WAIT entries
/// live in the ephemeral range, so they never take either port meanwhile.
std::uint16_t loopback_port_pair();

/// Noon of the given day in the local time zone (for clocks of tests that read the local date).
std::chrono::system_clock::time_point local_noon(int year, int month, int day);

/// True under CI (`CI` set to anything but "", "false" or "0"), where a missing test service is a failure.
bool in_ci();

/// Polls `done` until it holds or `limit` has passed; true when it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

}  // namespace bw::test
