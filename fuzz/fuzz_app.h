#pragma once
// A paging server without sockets for the fuzz targets: a database in a
// temporary folder, a known admin key, and a loop and workers that run
// everything on the calling thread.
#include "server/app/app.h"
#include "server/common/event_loop.h"
#include "server/hub/client_protocol.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>

namespace bw::fuzz {

/// The admin key stored in the fuzz database; seeds send it so admin routes run.
inline constexpr const char* ADMIN_KEY = "fuzz-admin-key";

/// Runs posted work when drained; everything counts as the loop thread.
class queued_loop final : public event_loop {
public:
    void post(std::function<void()> fn) override { queue_.push_back(std::move(fn)); }
    bool in_loop_thread() const override { return true; }
    std::shared_ptr<timer_handle> schedule(std::chrono::milliseconds, std::function<void()>) override;
    /// Runs queued work, including work queued meanwhile.
    void drain();

private:
    std::deque<std::function<void()>> queue_;
};

/// Runs each job at once on the caller's thread.
class inline_pool final : public worker_pool {
public:
    void post(std::function<void()> fn) override { fn(); }
};

/// Spans one unit: when BELLWICK_FUZZ_SLOW_MS is set (fuzz/run.sh sets it),
/// a unit that took more CPU time than that is a finding and aborts, so that
/// libFuzzer keeps the input. CPU time, because waits for the disk and a busy
/// machine are no fault of the input; libFuzzer's own limits count whole
/// seconds only. Everything of a unit runs on the calling thread.
class slow_unit_guard {
public:
    slow_unit_guard() : start_(thread_cpu_time()) {}
    ~slow_unit_guard();
    slow_unit_guard(const slow_unit_guard&) = delete;
    slow_unit_guard& operator=(const slow_unit_guard&) = delete;
    /// This unit is slow by design (a memory-hard PIN digest): not timed.
    void exempt() { exempt_ = true; }

private:
    static std::chrono::nanoseconds thread_cpu_time();

    std::chrono::nanoseconds start_;
    bool exempt_ = false;
};

class fuzz_app {
public:
    fuzz_app();
    ~fuzz_app();
    fuzz_app(const fuzz_app&) = delete;
    fuzz_app& operator=(const fuzz_app&) = delete;

    application& app() { return *app_; }
    app_context& context() { return app_->context(); }
    hub::client_protocol& protocol() { return *protocol_; }
    queued_loop& loop() { return *loop_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<application> app_;
    std::shared_ptr<queued_loop> loop_;
    inline_pool pool_;
    std::unique_ptr<hub::client_protocol> protocol_;
};

}  // namespace bw::fuzz
