#pragma once
// A statement for one use, from its connection's kept statements.
#include "server/store/statement_cache.h"

#include <optional>

namespace bw::store {

/// The statement for `sql` on `db` for one use: the one the connection keeps
/// prepared when it keeps statements (and that one is not in use already),
/// else one prepared for this use. Going out of scope, also after a throw in
/// the middle of its steps, resets it and clears its bindings, so the next
/// use starts fresh and the connection has no statement in progress.
class cached_statement {
public:
    cached_statement(SQLite::Database& db, const char* sql);
    ~cached_statement();
    cached_statement(const cached_statement&) = delete;
    cached_statement& operator=(const cached_statement&) = delete;

    SQLite::Statement& operator*() { return *statement_; }
    SQLite::Statement* operator->() { return statement_; }
    /// True when it came from the connection's kept statements.
    bool kept() const { return slot_ != nullptr; }

private:
    statement_cache::slot* slot_ = nullptr;
    std::optional<SQLite::Statement> own_;
    SQLite::Statement* statement_ = nullptr;
};

}  // namespace bw::store
