#pragma once
// The route table: every HTTP operation of the server as one row of data.
#include "server/context/handler_services.h"
#include "server/http/message.h"
#include "server/http/model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bw::http {

enum class access {
    open,       // no check
    admin_key,  // X-BW-Key must equal the stored admin key
    session,    // X-BW-Session must carry a valid staff session
};

/// Where a handler runs: short work on the event loop, anything that may
/// wait on a database lock on a worker, calls that wait on Open Dental
/// (MySQL, its REST interface, the bridge plug-in) on the integration
/// workers, so that they never hold up paging; sign-ins (a memory-hard PIN
/// digest each) on the sign-in workers, for the same reason.
enum class runs_on { loop, worker, integration, sign_in };

struct param {
    std::string name;
    field_type type;
    std::optional<json> default_value;  // absent: required
};

/// One request as a handler sees it: the services of every family, typed
/// parameters and a validated body.
struct call : handler_services {
    const request& req;
    json body;                          // the validated body (defaults filled)
    std::map<std::string, json> path;   // typed path parameters
    std::map<std::string, json> query;  // typed query parameters
    std::int64_t user_id = 0;           // the signed-in user on session routes

    std::int64_t path_int(const std::string& name) const { return path.at(name).get<std::int64_t>(); }
    const std::string& path_text(const std::string& name) const {
        return path.at(name).get_ref<const std::string&>();
    }
};

using handler = std::function<response(call&)>;

struct route {
    std::string method;               // GET, POST, PUT, DELETE
    std::string path;                 // /rooms/{room_id}
    access rule = access::open;
    runs_on where = runs_on::worker;
    const model* body = nullptr;      // declared body model, if any
    std::vector<param> path_params;   // types of the {names} in `path`
    std::vector<param> query;         // declared query parameters
    int status = 200;                 // success status
    std::string summary;
    std::string tag;
    handler handle;                   // empty: not built yet (501)
    bool html = false;                // answers HTML instead of JSON
    bool in_schema = true;            // listed in /openapi.json
};

class route_table {
public:
    void add(route r) { routes_.push_back(std::move(r)); }
    const std::vector<route>& routes() const { return routes_; }

private:
    std::vector<route> routes_;
};

}  // namespace bw::http
