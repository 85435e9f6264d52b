#pragma once
// Startup services: what other subsystems run at each stage of server start.
#include <functional>
#include <string>
#include <vector>

namespace bw {

struct app_context;
class event_loop;

/// The four stages of the startup sequence, in the order they run.
enum class stage { key_provisioning, advertisement, liveness, integrations };

/// A start and a stop operation; either may be empty. Start runs on the loop
/// thread; a service of the integration stage is handed the loop.
struct startup_service {
    std::string name;
    std::function<void(app_context&, event_loop&)> start;
    std::function<void()> stop;
};

/// The services registered while the server is set up, by stage.
class service_registry {
public:
    void add(stage s, startup_service service) { stages_[index(s)].push_back(std::move(service)); }
    const std::vector<startup_service>& at(stage s) const { return stages_[index(s)]; }

private:
    static std::size_t index(stage s) { return static_cast<std::size_t>(s); }
    std::vector<startup_service> stages_[4];
};

}  // namespace bw
