/*
 * Carries callbacks onto Asio's io_context and thread pool, and wraps steady_timer in a handle
 * that can be cancelled.
 */
#include "server/common/asio_loop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace bw {

namespace {

// Lives until it fires or is cancelled: the pending wait holds it.
class asio_timer final : public timer_handle, public std::enable_shared_from_this<asio_timer> {
public:
    explicit asio_timer(boost::asio::io_context& io) : timer_(io) {}
    void cancel() override {
        cancelled_ = true;
        // The timer object is not safe for concurrent use, so the cancel is posted to its
        // executor; `self` keeps it alive until then.
        boost::asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    }
    boost::asio::steady_timer timer_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace

void asio_event_loop::post(std::function<void()> fn) { boost::asio::post(io_, std::move(fn)); }

std::shared_ptr<timer_handle> asio_event_loop::schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto t = std::make_shared<asio_timer>(io_);
    t->timer_.expires_after(delay);
    t->timer_.async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
        // A wait that has already expired arrives without an error even after cancel(), so the
        // flag is checked too.
        if (!ec && !t->cancelled_) fn();
    });
    return t;
}

void asio_worker_pool::post(std::function<void()> fn) { boost::asio::post(pool_, std::move(fn)); }

}  // namespace bw
