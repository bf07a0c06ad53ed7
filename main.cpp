// Wirelamp: a one-page remote control for the host's WireGuard tunnel, served on port 80.
#include "base/log.hpp"
#include "base/open_files.hpp"
#include "base/readiness.hpp"
#include "base/signals.hpp"
#include "http/server.hpp"
#include "web/page.hpp"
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
    base::settleSignals();
    const std::string notifySocket = base::takeNotifySocket();
    static_cast<void>(web::tmpl());
    web::loadPublicSuffixes();
    const http::Routes routes = web::routes();
    constexpr std::string_view listenAddress = ":80";

    base::raiseOpenFileLimit();
    base::logLine("Listening on " + std::string(listenAddress));
    // A client has a minute for each step; a handler waiting on a tool has no limit.
    const http::Limits limits{.clientTimeout = std::chrono::seconds(60)};
    // Nothing asks it to stop, so it returns only when it cannot serve.
    // systemd reports the start as done, or failed with the bind's line, only once the port is held.
    const auto ready = [&notifySocket] {
        if (const auto told = base::notifyReady(notifySocket); !told) base::logLine(told.error());
    };
    const auto served =
        http::serve(listenAddress, routes, limits, std::max(1u, std::thread::hardware_concurrency()), ready);
    if (!served) base::logLine(served.error());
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
