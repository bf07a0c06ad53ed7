// Wirelamp: a one-page remote control for the host's WireGuard tunnel, served on port 80.
#include "base/log.hpp"
#include "http/server.hpp"
#include "web/page.hpp"
#include "web/toggle.hpp"

#include <algorithm>
#include <string>
#include <thread>

int main() {
    using namespace wirelamp;
    static_cast<void>(web::tmpl());
    const http::Routes routes{{"/", web::handleStatus}, {"/toggle", web::handleToggle}};
    constexpr std::string_view listenAddress = ":80";

    base::logLine("Listening on " + std::string(listenAddress));
    const http::Limits limits{};
    const std::string failure = http::serve(listenAddress, routes, limits, std::max(1u, std::thread::hardware_concurrency()));
    base::logLine(failure);
    return 1;
}
