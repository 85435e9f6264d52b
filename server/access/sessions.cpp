#include "server/access/sessions.h"

#include "server/app_context.h"
#include "server/common/crypto.h"

namespace bw::access {

std::string issue_session(const app_context& app, std::int64_t user_id) {
    const std::string token = crypto::random_token(32);
    const auto issued = app.clock.now();
    const auto expires = issued + std::chrono::hours(24) * app.cfg.session_ttl_days;
    auto db = app.db.get_db();
    SQLite::Statement ins(db, "INSERT INTO sessions (token, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
    ins.bind(1, crypto::sha256_hex(token));
    ins.bind(2, user_id);
    ins.bind(3, format_timestamp(issued));
    ins.bind(4, format_timestamp(expires));
    ins.exec();
    return token;
}

std::optional<std::int64_t> user_id_for_session(const app_context& app, const std::string& token) {
    if (token.empty()) return std::nullopt;
    const std::string now = format_timestamp(app.clock.now());
    auto db = app.db.get_db();
    SQLite::Statement q(db, "SELECT user_id FROM sessions WHERE (token = ? OR token = ?) "
                            "AND (expires_at IS NULL OR expires_at > ?) LIMIT 1");
    q.bind(1, crypto::sha256_hex(token));
    q.bind(2, token);
    q.bind(3, now);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getInt64();
}

void revoke_session(const app_context& app, const std::string& token) {
    if (token.empty()) return;
    auto db = app.db.get_db();
    SQLite::Statement del(db, "DELETE FROM sessions WHERE token = ? OR token = ?");
    del.bind(1, crypto::sha256_hex(token));
    del.bind(2, token);
    del.exec();
}

}  // namespace bw::access
