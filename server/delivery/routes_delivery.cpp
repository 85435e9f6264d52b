/*
 * Connects the web client page and the mDNS advertisement to the server. Both listeners share
 * client_route, which differs by layout and by the API port given to the page. The advertisement
 * is registered as a pair of start and stop functions that work on one shared advertiser.
 */
#include "server/delivery/routes_delivery.h"

#include "server/context/app_context.h"
#include "server/delivery/client_page.h"
#include "server/delivery/mdns_advertiser.h"

#include <memory>

namespace bw::delivery {

namespace {

http::route client_route(client_layout layout, std::string summary) {
    return {.method = "GET",
            .path = "/",
            .rule = http::access::open,
            .where = http::runs_on::worker,
            .status = 200,
            .summary = std::move(summary),
            .tag = "client",
            .handle =
                [layout](http::call& c) {
                    // The phone page is loaded from base port + 1 while the API is on the base
                    // port, so the page has to be given that port; the full layout gets 0.
                    const auto api_port =
                        layout == client_layout::phone ? static_cast<std::uint16_t>(c.cfg.service_port) : 0;
                    return client_page_response(c.cfg.resource_dir, layout, api_port,
                                                c.req.header("accept-encoding"));
                },
            .html = true};
}

}  // namespace

void add_delivery_routes(http::route_table& table) { table.add(client_route(client_layout::full, "Web client")); }

http::route_table phone_routes() {
    http::route_table table;
    table.add(client_route(client_layout::phone, "Web client, phone layout"));
    return table;
}

void register_mdns_service(service_registry& services, std::chrono::milliseconds retry) {
    // Shared because the start and stop functions each hold a copy; the advertiser lives until the
    // last of them is gone.
    auto advertiser = std::make_shared<mdns_advertiser>(system_responder_factory(), retry);
    services.add(stage::advertisement,
                 {"mdns",
                  [advertiser](app_context& app, event_loop&) {
                      advertiser->advertise_mdns(static_cast<std::uint16_t>(app.cfg.service_port));
                  },
                  [advertiser] { advertiser->stop_mdns(); }});
}

}  // namespace bw::delivery
