/*
 * Reads the open pages in one joined query and turns the rows into JSON.
 */
#include "server/store/open_pages.h"

namespace bw::store {

// Ties in created_at are broken by id, so the order stays the same from one read to the next.
const char* const OPEN_PAGES_SQL =
    "SELECT p.id AS page_id, p.room_id AS room_id, r.name AS room, b.label AS type, "
    "b.color AS color, b.flash_speed AS flash_speed, b.sound_file AS sound_file, "
    "p.created_at AS timestamp, p.on_the_way_by AS on_the_way_by, p.on_the_way_at AS on_the_way_at, "
    "p.escalated_at IS NOT NULL AS escalated "
    "FROM pages p "
    "JOIN rooms r ON r.id = p.room_id "
    "JOIN button_types b ON b.id = p.button_type_id "
    "WHERE p.acknowledged = 0 ORDER BY p.created_at, p.id";

json open_pages(SQLite::Database& db) {
    cached_statement q(db, OPEN_PAGES_SQL);
    json pages = rows_to_json(*q);
    // SQLite has no boolean type: IS NOT NULL comes back as 0 or 1, and clients should get false
    // or true.
    for (auto& page : pages) page["escalated"] = page["escalated"].get<std::int64_t>() != 0;
    return pages;
}

}  // namespace bw::store
