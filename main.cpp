// Wirelamp: a one-page remote control for the host's WireGuard tunnel, served on port 80.
#include "base/log.hpp"
#include "base/open_files.hpp"
#include "http/server.hpp"
#include "web/page.hpp"
#include "web/toggle.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

int main() {
    using namespace wirelamp;
    static_cast<void>(web::tmpl());
    const http::Routes routes{{"/", web::handleStatus}, {"/toggle", web::handleToggle}};
    constexpr std::string_view listenAddress = ":80";

    base::raiseOpenFileLimit();
    base::logLine("Listening on " + std::string(listenAddress));
    // A client has a minute for each step; a handler waiting on a tool has no limit.
    const http::Limits limits{.clientTimeout = std::chrono::seconds(60)};
    const std::string failure = http::serve(listenAddress, routes, limits, std::max(1u, std::thread::hardware_concurrency()));
    base::logLine(failure);
    return 1;
}
