// The signal dispositions a long-running service needs, whatever its parent handed down.
#include "base/signals.hpp"

#include "base/error_text.hpp"
#include "base/log.hpp"

#include <semaphore.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace wirelamp::base {

void settleSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
}

namespace {

sem_t terminating;

// Any thread may take the signal; only an async-signal-safe post is made in it.
extern "C" void postTerminating(int) { ::sem_post(&terminating); }

}  // namespace

void onTerminate(std::function<void()> before) {
    ::sem_init(&terminating, 0, 0);
    try {
        std::thread([before = std::move(before)] {
            while (::sem_wait(&terminating) != 0) {
            }
            before();
            std::_Exit(0);
        }).detach();
    } catch (const std::system_error& error) {
        // Out of threads (a process limit): SIGTERM keeps ending it at once.
        logLine({"a stop will not wait for a switch under way: pthread_create: ", errorText(error.code().value())});
        return;
    }
    struct sigaction action {};
    action.sa_handler = postTerminating;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace wirelamp::base
