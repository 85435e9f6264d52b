#include "server/store/room_writer.h"

namespace bw::store {

room_writer::write::write(std::mutex& m, const database& db)
    : conn_(db.get_db()), lock_(m), tx_(conn_, SQLite::TransactionBehavior::IMMEDIATE) {}

}  // namespace bw::store
