#pragma once
// The prepared statements a connection keeps for reuse.
#include "server/common/annotated_mutex.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

struct sqlite3;

namespace bw::store {

/// One connection's prepared statements by SQL text, each prepared on first
/// use and kept until the cache is destroyed, which happens before its
/// connection closes. While it exists it is registered under the
/// connection's handle, so a store function given only the connection finds
/// it (`of`). Used only by the thread that holds the connection.
class statement_cache {
public:
    /// A kept statement and whether it is lent out now.
    struct slot {
        SQLite::Statement statement;
        bool in_use = false;
    };

    /// Registers the cache of the open connection `handle`.
    explicit statement_cache(sqlite3* handle);
    /// Unregisters it and finalizes its statements.
    ~statement_cache();
    statement_cache(const statement_cache&) = delete;
    statement_cache& operator=(const statement_cache&) = delete;

    /// The cache of the connection `handle`, or null when it keeps none. Any thread.
    static statement_cache* of(sqlite3* handle);

    /// The statement for `sql` on `db` (this cache's connection), prepared
    /// now when it is new, marked in use; null while it is lent out already.
    slot* lend(const SQLite::Database& db, std::string_view sql);
    /// How many statements it keeps.
    std::size_t size() const { return slots_.size(); }

private:
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    sqlite3* handle_;
    std::unordered_map<std::string, std::unique_ptr<slot>, text_hash, std::equal_to<>> slots_;
};

}  // namespace bw::store
