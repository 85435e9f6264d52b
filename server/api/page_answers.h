#pragma once
// Answering a page: acknowledging it or saying "on my way", over REST or the
// screen's WebSocket, with the name of whoever answered.
#include "server/hub/client_protocol.h"
#include "server/store/pages.h"

#include <cstdint>
#include <string>

namespace bw {
struct device_services;
struct paging_services;
struct staff_services;
}

namespace bw::api {

/// Who answers a page, and from where.
struct responder {
    std::string name;       // shown to every screen; may be empty
    std::string device_id;  // the answering screen's device id, when known
    std::string ip;         // the requester's network address
};

/// Worker thread: the name behind a request from `address`: the signed-in
/// user of `session_token`, else the screen with `device_id` connected from
/// the same address (its device name when it gave one, else its room), else empty.
std::string responder_name_for(const staff_services& staff, const device_services& devices,
                               const std::string& session_token, const std::string& device_id,
                               const std::string& address);
/// Loop thread: the name of a connection: its signed-in user, else the device
/// name it gave, else its room.
std::string responder_name_of(const hub::client_info& screen);

/// Worker thread: acknowledges page `page_id` (a missing page is no error)
/// and broadcasts ACK with the responder's name.
void acknowledge(const paging_services& paging, std::int64_t page_id, const responder& by);
/// Worker thread: records that the responder is on the way to page
/// `page_id` and broadcasts ON_MY_WAY when it was recorded.
store::on_my_way_result on_my_way(const paging_services& paging, std::int64_t page_id, const responder& by);

/// Loop thread: an ACK or ON_MY_WAY message from `screen`: answers the page
/// on one of `workers` with the connection's identity; the broadcast is the
/// only answer, failures are logged at DEBUG. Calls `done`.
void handle_page_answer(const paging_services& paging, worker_pool& workers, std::shared_ptr<hub::client_info> screen,
                        const hub::json& message, hub::message_done done);

}  // namespace bw::api
