#include "server/store/statement_cache.h"

#include "server/common/mutex_lock.h"

namespace bw::store {

namespace {

// The caches of the connections open now, by handle.
struct registry {
    annotated_mutex mutex;
    std::unordered_map<sqlite3*, statement_cache*> caches GUARDED_BY(mutex);
};

registry& registered() {
    static registry caches;
    return caches;
}

}  // namespace

statement_cache::statement_cache(sqlite3* handle) : handle_(handle) {
    registry& r = registered();
    mutex_lock lock(r.mutex);
    r.caches[handle_] = this;
}

statement_cache::~statement_cache() {
    registry& r = registered();
    mutex_lock lock(r.mutex);
    r.caches.erase(handle_);
}

statement_cache* statement_cache::of(sqlite3* handle) {
    registry& r = registered();
    mutex_lock lock(r.mutex);
    const auto found = r.caches.find(handle);
    return found == r.caches.end() ? nullptr : found->second;
}

// SQLite prepares a kept statement again by itself when another connection
// changed the schema; the column count SQLiteCpp read at preparation stays,
// which is why migrations that add columns run before connections are kept.
statement_cache::slot* statement_cache::lend(const SQLite::Database& db, std::string_view sql) {
    auto found = slots_.find(sql);
    if (found == slots_.end()) {
        // Prepared before it is kept: a statement that does not prepare is not kept.
        auto prepared = std::make_unique<slot>(slot{SQLite::Statement(db, std::string(sql))});
        found = slots_.emplace(std::string(sql), std::move(prepared)).first;
    }
    slot& s = *found->second;
    if (s.in_use) return nullptr;
    s.in_use = true;
    return &s;
}

}  // namespace bw::store
