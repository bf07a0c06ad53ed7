// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#include "tunnel/wireguard.hpp"

#include "tunnel/child.hpp"
#include "tunnel/path_lookup.hpp"
#include "tunnel/shared_probe.hpp"

#include <net/if.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace wirelamp::tunnel {
namespace {

// Looks the tool up afresh on every call, so a PATH or tool change is seen at once.
boost::asio::awaitable<CommandOutcome> runTool(const char* name, std::string_view action, const TimeLimit& limit) {
    const char* pathVariable = std::getenv("PATH");
    const auto resolved = lookPath(name, pathVariable ? std::optional<std::string_view>(pathVariable) : std::nullopt);
    if (!resolved) co_return CommandOutcome{boost::system::in_place_error, resolved.error()};

    const std::string actionArg(action);
    const std::string interfaceArg(vpnInterface);
    const std::array<const char*, 3> argv{name, actionArg.c_str(), interfaceArg.c_str()};
    co_return co_await runChild(*resolved, argv, limit);
}

// The kernel's own list of interfaces, in the service's network namespace; no tool is asked.
bool interfaceAbsent() {
    const std::string name(vpnInterface);
    return ::if_nametoindex(name.c_str()) == 0 && errno == ENODEV;
}

boost::asio::awaitable<TunnelState> probeOnce() {
    // Nothing to undo in `wg show`: killed at once.
    const TimeLimit limit{probeTimeLimit, SIGKILL, probeTimeLimit};
    if (co_await runTool("wg", "show", limit)) co_return TunnelState::up;
    // A `wg` that failed for its own reasons (no permission, missing, killed) says nothing.
    co_return interfaceAbsent() ? TunnelState::down : TunnelState::unknown;
}

}  // namespace

boost::asio::awaitable<TunnelState> tunnelState() {
    // Never destroyed: callers may still wait on it while the process exits.
    // Its callers wait a moment longer than the child's own limit, so a `wg show` killed then is
    // reaped and answers for itself; only one the kernel will not let go of is given up on.
    static SharedProbe& shared = *new SharedProbe(probeOnce, probeTimeLimit + std::chrono::milliseconds(250));
    co_return co_await shared.result();
}

boost::asio::awaitable<bool> vpnUp() { co_return co_await tunnelState() == TunnelState::up; }

boost::asio::awaitable<CommandOutcome> wgQuick(bool up) {
    co_return co_await runTool("wg-quick", up ? "up" : "down", {switchTimeLimit, SIGTERM, switchStopGrace});
}

}  // namespace wirelamp::tunnel
