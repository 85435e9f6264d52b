/*
 * Builds the callbacks of an administrators' socket. Opening it posts the key check to a worker,
 * and the verdict returns to the loop, which either refuses the link or hands it to the heartbeat.
 * Incoming text is acknowledged and ignored, and closing takes the link off the heartbeat again.
 */
#include "server/hub/admin_stream.h"

#include "server/access/admin_key.h"
#include "server/common/event_loop.h"
#include "server/context/device_services.h"
#include "server/context/staff_services.h"
#include "server/hub/heartbeat.h"

namespace bw::hub {

ws_handlers admin_stream_handlers(const device_services& devices, const staff_services& staff, worker_pool& workers,
                                  std::string key) {
    ws_handlers h;
    h.init_first = false;
    h.open = [devices, staff, &workers, key](const std::shared_ptr<ws_link>& link, const std::string&) {
        // The pending check holds the link only weakly, so it does not prolong its life; if the
        // link is gone by the time the verdict arrives, nothing is sent or registered.
        std::weak_ptr<ws_link> weak = link;
        workers.post([devices, staff, key, weak] {
            const bool allowed = access::require_admin_key(staff.db, key);
            devices.connections.on_loop([devices, weak, allowed] {
                auto link = weak.lock();
                if (!link) return;
                if (!allowed) {
                    link->send(serialise(json{{"event", "ERROR"}, {"message", "admin key required"}}));
                    link->close(1008);
                    return;
                }
                devices.heartbeat.add_admin_socket(link);
            });
        });
    };
    h.text = [](const std::shared_ptr<ws_link>&, std::string_view, message_done done) { done(true); };
    h.close = [devices](const ws_link* link) { devices.heartbeat.remove_admin_socket(link); };
    return h;
}

}  // namespace bw::hub
