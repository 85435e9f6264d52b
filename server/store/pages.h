#pragma once
// The pages and audit_log tables: every statement on pages and their audit
// records. Rows are JSON objects keyed by column name in column order.
#include "server/store/db.h"

#include <cstdint>
#include <string>

namespace bw::store {

/// Most pages one listing returns.
inline constexpr std::int64_t PAGE_LIST_LIMIT = 1000;

/// The newest `limit` pages (at most PAGE_LIST_LIMIT; a negative limit counts
/// as that) with room name, type label and colour, newest first.
json recent_pages(SQLite::Database& db, std::int64_t limit);
/// True when any page is stored.
bool any_page_stored(SQLite::Database& db);
/// How many pages are stored, open or acknowledged.
std::int64_t count_stored_pages(SQLite::Database& db);
/// Deletes every stored page (their audit records stay).
void delete_all_pages(SQLite::Database& db);
/// A new open page raised at `timestamp`; its id.
std::int64_t insert_page(SQLite::Database& db, std::int64_t room_id, std::int64_t button_type_id,
                         const std::string& timestamp);
/// The PAGE audit record of page `page_id`, raised from `device_ip`; `note` is the type's label.
void audit_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name, std::int64_t page_id,
                const std::string& device_ip, const std::string& note, const std::string& timestamp);
/// The PAGE audit record of page `page_id`, raised by the bridge plug-in
/// (device id "od_bridge"); `note` is the type's label.
void audit_bridge_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name,
                       std::int64_t page_id, const std::string& note, const std::string& timestamp);
/// Marks page `page_id` acknowledged at `timestamp` (a missing page is no error).
void acknowledge_page(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp);
/// The ACK audit record of page `page_id`, acknowledged from `device_ip`.
void audit_ack(SQLite::Database& db, std::int64_t page_id, const std::string& device_ip,
               const std::string& timestamp);

}  // namespace bw::store
