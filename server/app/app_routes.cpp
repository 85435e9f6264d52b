/*
 * Registers the health probe, the OpenAPI description and the documentation page. The page and its
 * start script are compiled in and answered on the loop, while the Swagger UI bundle and
 * stylesheet are read from disk on a worker. In the browser the page runs the script, which
 * fetches /openapi.json, built from the same route table.
 */
#include "server/app/app_routes.h"

#include "server/config/constants.h"
#include "server/config/version.h"
#include "server/http/openapi.h"

#include <fstream>
#include <sstream>

namespace bw {

namespace {

using http::access;
using http::response;
using http::runs_on;

// The bundle must come before the init script, which calls the function it defines. The empty
// data: icon spares a request for /favicon.ico.
constexpr const char* DOCS_PAGE = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Bellwick Paging Server - API documentation</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/docs/swagger-ui.css">
</head>
<body>
<div id="swagger-ui"></div>
<script src="/docs/swagger-ui-bundle.js"></script>
<script src="/docs/swagger-init.js"></script>
</body>
</html>
)";

// The dom_id must match the div in DOCS_PAGE, and the url the route registered below.
constexpr const char* DOCS_INIT = R"(window.ui = SwaggerUIBundle({
  url: '/openapi.json',
  dom_id: '#swagger-ui',
  deepLinking: true,
  presets: [SwaggerUIBundle.presets.apis],
  layout: 'BaseLayout'
});
)";

// Files of the swagger-ui-dist package, installed at build time.
response docs_asset(const config::server_config& cfg, const char* file, const char* content_type) {
    // Both callers pass a literal file name, so nothing from the request enters this path.
    const auto path = cfg.resource_dir / "assets" / "swagger" / "node_modules" / "swagger-ui-dist" / file;
    std::ifstream in(path, std::ios::binary);
    if (!in) return response::detail(404, "Documentation assets are not installed (run make build)");
    std::ostringstream body;
    body << in.rdbuf();
    auto res = response::text(200, body.str(), content_type);
    // Browsers may reuse the file for 3600 seconds, one hour, so replaced assets can take that
    // long to show.
    res.headers.emplace_back("Cache-Control", "public, max-age=3600");
    return res;
}

}  // namespace

void add_core_routes(http::route_table& table) {
    table.add({.method = "GET", .path = "/health", .rule = access::open, .where = runs_on::loop, .status = 200,
               .summary = "Health probe", .tag = "server",
               .handle = [](http::call& c) {
                   // The status is a constant: a database in trouble shows only in the second
                   // field, and the answer stays a success.
                   return response::success(http::json{
                       {"status", "ok"}, {"database", store::condition_name(c.upkeep.db.state().condition)}});
               }});
    // The handler keeps this pointer, so the table must stay at its address for as long as the
    // route is served.
    const http::route_table* routes = &table;
    // The description is built anew for each request, so it also covers routes added to the table
    // after this one.
    table.add({.method = "GET", .path = "/openapi.json", .where = runs_on::loop, .summary = "OpenAPI description",
               .handle = [routes](http::call&) {
                   return response::success(http::build_openapi(*routes, APP_TITLE, version::full));
               },
               .in_schema = false});
    table.add({.method = "GET", .path = "/docs", .where = runs_on::loop, .summary = "API documentation",
               .handle = [](http::call&) { return response::html(200, DOCS_PAGE); }, .html = true,
               .in_schema = false});
    table.add({.method = "GET", .path = "/docs/swagger-init.js", .where = runs_on::loop, .summary = "docs script",
               .handle = [](http::call&) { return response::text(200, DOCS_INIT, "text/javascript; charset=utf-8"); },
               .in_schema = false});
    // Reading the file blocks, which is why this route and the next run on a worker and not on the
    // loop.
    table.add({.method = "GET", .path = "/docs/swagger-ui-bundle.js", .where = runs_on::worker,
               .summary = "docs bundle",
               .handle = [](http::call& c) {
                   return docs_asset(c.cfg, "swagger-ui-bundle.js", "text/javascript; charset=utf-8");
               },
               .in_schema = false});
    table.add({.method = "GET", .path = "/docs/swagger-ui.css", .where = runs_on::worker, .summary = "docs styles",
               .handle = [](http::call& c) { return docs_asset(c.cfg, "swagger-ui.css", "text/css; charset=utf-8"); },
               .in_schema = false});
}

}  // namespace bw
