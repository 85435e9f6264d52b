/*
 * Collects the paging route groups in one table and passes page answers from WebSocket clients to
 * handle_page_answer.
 */
#include "server/api/routes_paging.h"

#include "server/api/button_types.h"
#include "server/api/maintenance.h"
#include "server/api/page_answers.h"
#include "server/api/pages.h"
#include "server/api/room_state.h"
#include "server/api/rooms.h"

namespace bw::api {

void add_paging_routes(http::route_table& table) {
    add_room_routes(table);
    add_room_state_routes(table);
    add_button_type_routes(table);
    add_maintenance_routes(table);
    add_page_routes(table);
}

void install_websocket_page_answers(hub::client_protocol& protocol, const paging_services& paging) {
    // Captures `paging` by value, because the handler outlives this call and the reference might
    // not. Anything the copy merely refers to must still outlive the protocol.
    protocol.set_page_answer_handler([paging](worker_pool& workers, std::shared_ptr<hub::client_info> screen,
                                              const hub::json& message, hub::message_done done) {
        handle_page_answer(paging, workers, std::move(screen), message, std::move(done));
    });
}

}  // namespace bw::api
