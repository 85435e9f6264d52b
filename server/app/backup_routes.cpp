/*
 * Lets an administrator see the state of the backup folder and take a backup on demand, through
 * GET and POST on one path. Both answer with the same status object, which POST reads from the
 * folder after making its copy.
 */
#include "server/app/backup_routes.h"

#include "server/config/logging.h"

namespace bw {

namespace {

using http::access;
using http::json;
using http::response;

// Only the file name is given; the directory is in the "folder" field of the status.
json file_json(const store::backup_file& file) {
    return json{{"file", file.path.filename().string()},
                {"taken_at", format_timestamp(file.taken)},
                {"reason", file.reason},
                {"size", file.size}};
}

// Either field is null while there is no backup or no failure to report, so clients must expect
// both.
json status_json(const store::backup_folder& backups) {
    const auto latest = backups.latest();
    const auto failure = backups.last_failure();
    return json{{"folder", backups.dir().string()},
                {"last", latest ? file_json(*latest) : json(nullptr)},
                {"last_failure", failure ? json(*failure) : json(nullptr)}};
}

response backup_status(http::call& c) { return response::success(status_json(c.upkeep.backups)); }

// A failed make() throws past rotate(), so the folder is rotated only after a new copy exists.
// Only backup_error becomes a 500 with its reason; other exceptions leave the handler.
response back_up_now(http::call& c) {
    try {
        const auto file = c.upkeep.backups.make("manual");
        c.upkeep.backups.rotate();
        logging::get("backup")->info("Backup written: {} ({} bytes)", file.path.string(), file.size);
    } catch (const store::backup_error& e) {
        logging::get("backup")->warn("Backup failed (non-fatal): {}", e.what());
        return response::detail(500, std::string("Backup failed: ") + e.what());
    }
    return response::success(status_json(c.upkeep.backups));
}

}  // namespace

void add_backup_routes(http::route_table& table) {
    table.add({.method = "GET", .path = "/admin/backups", .rule = access::admin_key,
               .summary = "The backup folder and its newest database backup", .tag = "Administration",
               .handle = backup_status});
    table.add({.method = "POST", .path = "/admin/backups", .rule = access::admin_key, .status = 201,
               .summary = "Back up the database now", .tag = "Administration", .handle = back_up_now});
}

}  // namespace bw
