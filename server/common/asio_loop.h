#pragma once
// The event loop and worker pool over Asio.
#include "server/common/event_loop.h"

#include <utility>  // before Asio: awaitable.hpp misses it on Boost 1.74

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <thread>

namespace bw {

/// Owns its io_context, so a thread that still holds the loop after the
/// server stopped can post into it harmlessly.
class asio_event_loop final : public event_loop {
public:
    asio_event_loop() : io_(1) {}
    void post(std::function<void()> fn) override;
    bool in_loop_thread() const override { return const_cast<boost::asio::io_context&>(io_).get_executor().running_in_this_thread(); }
    std::shared_ptr<timer_handle> schedule(std::chrono::milliseconds delay, std::function<void()> fn) override;
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
};

class asio_worker_pool final : public worker_pool {
public:
    explicit asio_worker_pool(std::size_t threads) : pool_(threads) {}
    ~asio_worker_pool() override { join(); }
    void post(std::function<void()> fn) override;
    void join() { pool_.join(); }
    boost::asio::thread_pool& pool() { return pool_; }

private:
    boost::asio::thread_pool pool_;
};

}  // namespace bw
