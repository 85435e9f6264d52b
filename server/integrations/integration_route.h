#pragma once
// One route row of the Open Dental integration: answers 200, by default on
// the integration workers (calls that wait on Open Dental).
#include "server/http/route.h"

namespace bw::integrations {

inline http::route integration_route(std::string method, std::string path, http::access rule, const http::model* body,
                                     std::string summary, http::handler handle,
                                     http::runs_on where = http::runs_on::integration) {
    http::route r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.rule = rule;
    r.where = where;
    r.body = body;
    r.status = 200;
    r.summary = std::move(summary);
    r.tag = "Open Dental";
    r.handle = std::move(handle);
    return r;
}

}  // namespace bw::integrations
