/*
 * Assembles a server application on a fresh temporary folder and wires it to a loop and a worker
 * pool that need no threads of their own. Work posted to the loop waits until drain() is called,
 * while pool jobs run inside the post itself. The slow-unit guard measures from its construction
 * to its destruction and aborts the process when the limit is passed.
 */
#include "fuzz/fuzz_app.h"

#include "server/api/routes_staff.h"
#include "server/hub/connection_manager.h"
#include "server/store/schema.h"
#include "server/store/settings.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

namespace bw::fuzz {

namespace {

class no_timer final : public timer_handle {
public:
    void cancel() override {}
};

std::filesystem::path make_temp_dir() {
    std::random_device rd;
    for (;;) {
        auto dir = std::filesystem::temp_directory_path() / ("bellwick-fuzz-" + std::to_string(rd()));
        // create_directory returns false when the folder already exists, so another number is
        // tried; other errors throw.
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

config::server_config fuzz_config(const std::filesystem::path& dir) {
    config::server_config cfg;
    cfg.data_dir = dir;
    cfg.install_dir = dir;
    cfg.resource_dir = BELLWICK_FUZZ_SOURCE_DIR;
    cfg.db_path = dir / "bellwick.db";
    return cfg;
}

// BELLWICK_FUZZ_SLOW_MS, or 0 (no limit) when it is not set or not a number.
long slow_unit_limit_ms() {
    static const long limit = [] {
        const char* text = std::getenv("BELLWICK_FUZZ_SLOW_MS");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return limit;
}

}  // namespace

std::chrono::nanoseconds slow_unit_guard::thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

slow_unit_guard::~slow_unit_guard() {
    const long limit = slow_unit_limit_ms();
    if (limit <= 0 || exempt_) return;
    // The cast drops fractions: with a limit of 250, a unit of 250.9 ms counts as 250 and passes.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(thread_cpu_time() - start_);
    if (took.count() <= limit) return;
    std::fprintf(stderr, "==SLOW UNIT== %lld ms of CPU time, over the %ld ms limit\n",
                 static_cast<long long>(took.count()), limit);
    std::abort();
}

// Timers never fire here: the heartbeat and retention do not run in a fuzz pass.
std::shared_ptr<timer_handle> queued_loop::schedule(std::chrono::milliseconds, std::function<void()>) {
    return std::make_shared<no_timer>();
}

void queued_loop::drain() {
    while (!queue_.empty()) {
        // Taken off the queue before it runs, since fn may post more work to the same queue; this
        // loop then runs that work too.
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        fn();
    }
}

fuzz_app::fuzz_app() : dir_(make_temp_dir()), loop_(std::make_shared<queued_loop>()) {
    application_options options;
    options.load_plugins = false;
    options.advertise = false;
    app_ = std::make_unique<application>(fuzz_config(dir_), system_clock_instance(), options);
    auto& ctx = app_->context();
    store::init_db(ctx.db);
    {
        auto conn = ctx.db.get_db();
        store::put_setting(conn, "admin_api_key", ADMIN_KEY);
    }
    ctx.manager.set_loop(loop_);
    protocol_ = std::make_unique<hub::client_protocol>(ctx.devices, ctx.staff, pool_);
    api::install_websocket_chat(*protocol_, ctx.paging);
}

fuzz_app::~fuzz_app() {
    auto& ctx = app_->context();
    // The protocol was built from the application's devices and staff, so it goes before app_. The
    // folder goes last because the database lies in it, and the error_code overload reports a
    // failed removal without throwing out of the destructor.
    protocol_.reset();
    ctx.manager.set_loop(nullptr);
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace bw::fuzz
