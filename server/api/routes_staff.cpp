/*
 * Declares the endpoints for staff sign-in, user management, chat and analytics, and hooks
 * WebSocket chat into the client protocol. The routes are written as one local array and added in
 * that order. Each entry ties a path to its handler, its body model and, where set, the access
 * rule and the workers it runs on.
 */
#include "server/api/routes_staff.h"

#include "server/api/analytics.h"
#include "server/api/chat.h"
#include "server/api/chat_socket.h"
#include "server/api/users.h"
#include "server/hub/client_protocol.h"

namespace bw::api {

namespace {

using http::access;
using http::field_type;
using http::json;
using http::route;
using http::runs_on;

const std::vector<http::param> USER_ID{{"user_id", field_type::integer, std::nullopt}};

}  // namespace

void add_staff_routes(http::route_table& table, sign_in_guards& sign_ins) {
    // Binds the guards so that user_login fits the one-argument handler shape. They are held by
    // reference: `sign_ins` must outlive the table, and sharing one object is what lets failed
    // attempts add up across requests.
    auto login = [&sign_ins](http::call& c) { return user_login(c, sign_ins); };
    // Login alone is sent to the sign-in workers, which keeps its slow PIN digest off the others.
    // The full user list needs the admin key, while `/users/list` sets no rule. Body models are
    // given by address, so they must live as long as the routes do.
    const route routes[] = {
        {.method = "GET", .path = "/chat/history", .rule = access::session,
         .query = {{"limit", field_type::integer, json(200)}}, .status = 200,
         .summary = "Chat messages the signed-in user may read", .tag = "chat", .handle = chat_history},
        {.method = "POST", .path = "/users/login", .where = runs_on::sign_in, .body = &user_login_model, .status = 200,
         .summary = "Sign in with user name and PIN", .tag = "users", .handle = login},
        {.method = "POST", .path = "/users/logout", .status = 200, .summary = "Sign out the session in X-BW-Session",
         .tag = "users", .handle = user_logout},
        {.method = "GET", .path = "/users", .rule = access::admin_key, .status = 200, .summary = "List staff users",
         .tag = "users", .handle = list_users},
        {.method = "GET", .path = "/users/list", .status = 200,
         .summary = "List staff users for choosing a chat recipient", .tag = "users", .handle = list_users_public},
        {.method = "POST", .path = "/users", .rule = access::admin_key, .body = &user_create_model, .status = 201,
         .summary = "Create a staff user", .tag = "users", .handle = create_user},
        {.method = "PUT", .path = "/users/{user_id}", .rule = access::admin_key, .body = &user_update_model,
         .path_params = USER_ID, .status = 200, .summary = "Update a staff user", .tag = "users",
         .handle = update_user},
        {.method = "DELETE", .path = "/users/{user_id}", .rule = access::admin_key, .path_params = USER_ID,
         .status = 204, .summary = "Delete a staff user and end their sessions", .tag = "users",
         .handle = delete_user},
        {.method = "POST", .path = "/chat/send", .rule = access::session, .body = &chat_send_model, .status = 201,
         .summary = "Send a chat message to everyone or to one user", .tag = "chat", .handle = chat_send},
        {.method = "GET", .path = "/analytics/summary", .status = 200, .summary = "Paging activity summary",
         .tag = "analytics", .handle = analytics_summary_route},
    };
    for (const auto& r : routes) table.add(r);
}

void install_websocket_chat(hub::client_protocol& protocol, const paging_services& paging) {
    // `paging` is copied into the handler, since messages arrive long after this function has
    // returned. The sender and the completion callback are moved on, as the handler has no further
    // use for them.
    protocol.set_chat_handler([paging](worker_pool& workers, std::shared_ptr<hub::client_info> sender,
                                       const json& message, hub::message_done done) {
        handle_chat_message(paging, workers, std::move(sender), message, std::move(done));
    });
}

}  // namespace bw::api
