// The stop-signal watch of both executables, in child processes: blocking
// SIGINT and SIGTERM is process-wide, so each case runs in a fork of its own.
#include "server/app/stop_signal_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs `body` in a child with the stop signals blocked; the child's exit status.
template <class Body>
int exit_status_of(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        bw::stop_signal_watch::block_signals();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum child_result { action_ran_once = 0, action_did_not_run = 1, action_ran_again = 2 };

TEST(StopSignalWatch, EitherStopSignalRunsTheActionOnce) {
    for (const int sig : {SIGINT, SIGTERM}) {
        const int status = exit_status_of([sig] {
            int runs = 0;
            std::promise<void> ran;
            {
                bw::stop_signal_watch watch([&] {
                    if (++runs == 1) ran.set_value();
                });
                ::kill(::getpid(), sig);
                if (ran.get_future().wait_for(10s) != std::future_status::ready) return action_did_not_run;
                ::kill(::getpid(), sig);  // stays pending: the watch took its one signal
            }
            return runs == 1 ? action_ran_once : action_ran_again;
        });
        EXPECT_EQ(status, action_ran_once) << "signal " << sig;
    }
}

TEST(StopSignalWatch, EndsWithoutTheActionWhenNoSignalCame) {
    const int status = exit_status_of([] {
        bool ran = false;
        { bw::stop_signal_watch watch([&ran] { ran = true; }); }
        return ran ? action_ran_once : action_did_not_run;
    });
    EXPECT_EQ(status, action_did_not_run) << "the watch's own wake-up is not a stop signal";
}

}  // namespace
