#include "server/store/room_writer.h"

namespace bw::store {

room_writer::write::write(std::mutex& m, const database& db)
    : lock_(m), conn_(db.get_db()), tx_(conn_, SQLite::TransactionBehavior::IMMEDIATE) {}

}  // namespace bw::store
