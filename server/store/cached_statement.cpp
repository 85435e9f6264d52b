#include "server/store/cached_statement.h"

namespace bw::store {

cached_statement::cached_statement(SQLite::Database& db, const char* sql) {
    if (statement_cache* cache = statement_cache::of(db.getHandle())) slot_ = cache->lend(db, sql);
    if (slot_) {
        statement_ = &slot_->statement;
    } else {
        own_.emplace(db, sql);
        statement_ = &*own_;
    }
}

cached_statement::~cached_statement() {
    if (!slot_) return;
    // tryReset: the error of a failed step was the user's to see, not this
    // destructor's; clearing the bindings of a prepared statement cannot fail.
    slot_->statement.tryReset();
    slot_->statement.clearBindings();
    slot_->in_use = false;
}

}  // namespace bw::store
