/*
 * Turns configuration failures into an exit status for main. Errors go to standard error because
 * the log is set up last: it needs data_dir from the loaded configuration.
 */
#include "server/app/startup_config.h"

#include "server/config/logging.h"

#include <cstdio>

namespace bw {

startup_config load_startup_config(const char* program) {
    startup_config loaded;
    try {
        loaded.config = config::load_server_config();
    } catch (const config::bad_setting& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        loaded.exit_status = 2;
        return loaded;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: cannot load the configuration: %s\n", program, e.what());
        loaded.exit_status = 1;
        return loaded;
    }
    // Reached only with a configuration present, so the dereference is valid.
    logging::setup(loaded.config->data_dir);
    return loaded;
}

}  // namespace bw
