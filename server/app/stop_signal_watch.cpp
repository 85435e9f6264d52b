#include "server/app/stop_signal_watch.h"

#include <csignal>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace bw {

#ifdef _WIN32
namespace {

std::function<void()>* running_action = nullptr;

void on_stop_signal(int) {
    if (running_action && *running_action) (*running_action)();
}

}  // namespace

void stop_signal_watch::block_signals() {}

// Windows has no sigwait: the console's control handler thread runs the action.
stop_signal_watch::stop_signal_watch(std::function<void()> on_signal) : on_signal_(std::move(on_signal)) {
    running_action = &on_signal_;
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

stop_signal_watch::~stop_signal_watch() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    running_action = nullptr;
}
#else
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void stop_signal_watch::block_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

stop_signal_watch::stop_signal_watch(std::function<void()> on_signal)
    : on_signal_(std::move(on_signal)), thread_([this] {
          const sigset_t set = stop_signals();
          int signal = 0;
          if (sigwait(&set, &signal) == 0 && !exiting_ && on_signal_) on_signal_();
      }) {}

// The thread's own SIGTERM wakes it when no signal came; it is blocked there,
// so sigwait takes it.
stop_signal_watch::~stop_signal_watch() {
    exiting_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}
#endif

}  // namespace bw
