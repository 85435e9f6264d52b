// bellwick-server: the headless paging server and phone listener.
#include "server/app/app.h"
#include "server/app/headless_run.h"
#include "server/app/startup_config.h"
#include "server/app/stop_signal_watch.h"

int main() {
    // Comes before anything that may start a thread: a thread inherits the signal mask of its
    // creator, so the watch's sigwait receives the signals.
    bw::stop_signal_watch::block_signals();
    const auto startup = bw::load_startup_config("bellwick-server");
    if (!startup.config) return startup.exit_status;
    bw::application app(*startup.config, bw::system_clock_instance());
    return bw::run_headless(app, static_cast<std::uint16_t>(startup.config->service_port));
}
