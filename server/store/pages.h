#pragma once
// The pages and audit_log tables: every statement on pages and their audit
// records. Rows are JSON objects keyed by column name in column order.
#include "server/store/db.h"

#include <cstdint>
#include <string>
#include <vector>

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
/// Prepares the two statements of a new page (insert_page, audit_page) on
/// `db` when it keeps its statements, without running them.
void prepare_page_writes(SQLite::Database& db);
/// The PAGE audit record of page `page_id`, raised from `device_ip`; `note` is the type's label.
void audit_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name, std::int64_t page_id,
                const std::string& device_ip, const std::string& note, const std::string& timestamp);
/// The PAGE audit record of page `page_id`, raised by the bridge plug-in
/// (device id "od_bridge"); `note` is the type's label.
void audit_bridge_page(SQLite::Database& db, std::int64_t room_id, const std::string& room_name,
                       std::int64_t page_id, const std::string& note, const std::string& timestamp);
/// Marks page `page_id` acknowledged at `timestamp` by `by` (a missing page is no error).
void acknowledge_page(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp,
                      const std::string& by);

/// Where an "on my way" for a page stands.
enum class on_my_way_result { recorded, no_such_page, already_acknowledged };
/// Records that `by` is on the way to open page `page_id` since `timestamp`;
/// a later one replaces the name and time.
on_my_way_result record_on_my_way(SQLite::Database& db, std::int64_t page_id, const std::string& by,
                                  const std::string& timestamp);
/// The ON_MY_WAY audit record of page `page_id`; `note` is who is on the way.
void audit_on_my_way(SQLite::Database& db, std::int64_t page_id, const std::string& device_id,
                     const std::string& device_ip, const std::string& by, const std::string& timestamp);

/// An open page whose type's escalation time has passed without an answer.
struct due_escalation {
    std::int64_t page_id;
    std::int64_t room_id;
    std::string room;
    std::string type;
    std::int64_t minutes;
};
/// The open pages, oldest first, that nobody acknowledged or is on the way
/// to, not yet escalated, older at `now` than their type's escalation time.
std::vector<due_escalation> due_escalations(SQLite::Database& db, const std::string& now);
/// Marks page `page_id` escalated at `timestamp` if it is still due (open,
/// nobody on the way, not escalated); true when it was marked.
bool mark_escalated(SQLite::Database& db, std::int64_t page_id, const std::string& timestamp);
/// The ESCALATED audit record of a page; `note` is the type's label.
void audit_escalation(SQLite::Database& db, const due_escalation& page, const std::string& timestamp);
/// The ACK audit record of page `page_id`, acknowledged from `device_ip`.
void audit_ack(SQLite::Database& db, std::int64_t page_id, const std::string& device_ip,
               const std::string& timestamp);

}  // namespace bw::store
