// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#include "tunnel/wireguard.hpp"

#include "tunnel/child.hpp"
#include "tunnel/path_lookup.hpp"
#include "tunnel/shared_probe.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace wirelamp::tunnel {
namespace {

// Looks the tool up afresh on every call, so a PATH or tool change is seen at once.
boost::asio::awaitable<CommandOutcome> runTool(const char* name, std::string_view action) {
    const char* pathVariable = std::getenv("PATH");
    const auto resolved = lookPath(name, pathVariable ? std::optional<std::string_view>(pathVariable) : std::nullopt);
    if (!resolved) co_return CommandOutcome{boost::system::in_place_error, resolved.error()};

    const std::string actionArg(action);
    const std::string interfaceArg(vpnInterface);
    const std::array<const char*, 3> argv{name, actionArg.c_str(), interfaceArg.c_str()};
    co_return co_await runChild(*resolved, argv);
}

boost::asio::awaitable<bool> probeOnce() { co_return (co_await runTool("wg", "show")).has_value(); }

}  // namespace

boost::asio::awaitable<bool> vpnUp() {
    // Never destroyed: callers may still wait on it while the process exits.
    static SharedProbe& shared = *new SharedProbe(probeOnce);
    co_return co_await shared.result();
}

boost::asio::awaitable<CommandOutcome> wgQuick(std::string_view action) {
    co_return co_await runTool("wg-quick", action);
}

}  // namespace wirelamp::tunnel
