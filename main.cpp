// Wirelamp: a one-page remote control for the host's WireGuard tunnel, served on port 80.
#include "binary_limits.hpp"

#include "base/log.hpp"
#include "base/notify.hpp"
#include "base/open_files.hpp"
#include "base/signals.hpp"
#include "http/server.hpp"
#include "tunnel/switch_queue.hpp"
#include "tunnel/wireguard.hpp"
#include "web/public_suffix.hpp"
#include "web/routes.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

namespace {

int run() {
    using namespace wirelamp;
    tunnel::useTimeLimits(binaryTimeLimits());
    base::settleSignals();
    const std::string notifySocket = base::takeNotifySocket();
    web::loadPublicSuffixes();
    const http::Routes routes = web::routes();
    constexpr std::string_view listenAddress = ":80";

    base::raiseOpenFileLimit();
    base::logLine("Listening on " + std::string(listenAddress));
    // A restart or upgrade in the middle of a switch waits for it: cut short, its `wg-quick` would
    // run on unwatched, and the next instance's first press would switch beside it.
    base::onTerminate(tunnel::finishSwitching);
    // A client has a minute for each step; a handler waiting on a tool has no limit.
    const http::Limits limits{.clientTimeout = std::chrono::seconds(60)};
    // It returns only when it cannot serve: SIGTERM ends the process from the thread above.
    // systemd reports the start done only once the port is held; a failed one with the reason as
    // the unit's status, which outlasts the journal lines systemctl status shows.
    const auto tell = [&notifySocket](std::string_view state) {
        if (const auto told = base::notify(notifySocket, state); !told) base::logLine(told.error());
    };
    const auto served = http::serve(listenAddress, routes, limits, std::max(1u, std::thread::hardware_concurrency()),
                                    [&tell] { tell("READY=1"); });
    if (!served) {
        base::logLine(served.error());
        tell("STATUS=" + served.error());
    }
    return 1;
}

}  // namespace

// An exception is a bug; it still ends the process with a line in the log rather than an abort.
int main() {
    try {
        return run();
    } catch (const std::exception& bug) {
        wirelamp::base::logLine(std::string("wirelamp: ") + bug.what());
    }
    return 1;
}
