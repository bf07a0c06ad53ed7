// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#include "tunnel/wireguard.hpp"

#include "tunnel/child.hpp"
#include "tunnel/path_lookup.hpp"
#include "tunnel/shared_probe.hpp"

#include <net/if.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace wirelamp::tunnel {
namespace {

// Set, if at all, before the service's threads start, which orders the write before every read.
TimeLimits processLimits = shippedTimeLimits;

// Looked up afresh on every call, so a PATH or tool change is seen at once.
boost::system::result<std::string, ToolFailure> toolPath(const char* name) {
    const char* pathVariable = std::getenv("PATH");
    return lookPath(name, pathVariable ? std::optional<std::string_view>(pathVariable) : std::nullopt);
}

// The kernel's own list of interfaces, in the service's network namespace; no tool is asked.
bool interfaceAbsent() {
    const std::string name(vpnInterface);
    return ::if_nametoindex(name.c_str()) == 0 && errno == ENODEV;
}

boost::asio::awaitable<TunnelReading> probeOnce() {
    if (const auto path = toolPath("wg")) {
        // Nothing to undo in `wg show`: killed at once.
        const TimeLimit limit{timeLimits().probe, SIGKILL, timeLimits().probe};
        const std::string interfaceArg(vpnInterface);
        const std::array<const char*, 4> argv{"wg", "show", interfaceArg.c_str(), "latest-handshakes"};
        const ChildRun run = co_await runChildReading(*path, argv, limit, probeOutputCap);
        if (run.outcome) {
            const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
            co_return TunnelReading{TunnelState::up,
                                    run.output ? handshakeAge(*run.output, now) : HandshakeAge(HandshakeUnread{})};
        }
    }
    // A `wg` that failed for its own reasons (no permission, missing, killed) says nothing.
    co_return TunnelReading{interfaceAbsent() ? TunnelState::down : TunnelState::unknown, HandshakeUnread{}};
}

}  // namespace

void useTimeLimits(const TimeLimits& limits) { processLimits = limits; }

const TimeLimits& timeLimits() { return processLimits; }

boost::asio::awaitable<TunnelReading> readTunnel() {
    // Never destroyed: callers may still wait on it while the process exits.
    // Its callers wait a moment longer than the child's own limit, so a `wg show` killed then is
    // reaped and answers for itself; only one the kernel will not let go of is given up on.
    static SharedProbe& shared = *new SharedProbe(probeOnce, timeLimits().probe + std::chrono::milliseconds(250));
    co_return co_await shared.result();
}

boost::asio::awaitable<TunnelState> tunnelState() { co_return (co_await readTunnel()).state; }

boost::asio::awaitable<CommandOutcome> wgQuick(bool up) {
    const auto path = toolPath("wg-quick");
    if (!path) co_return CommandOutcome{boost::system::in_place_error, path.error()};
    const std::string interfaceArg(vpnInterface);
    const std::array<const char*, 3> argv{"wg-quick", up ? "up" : "down", interfaceArg.c_str()};
    co_return co_await runChild(*path, argv, {timeLimits().switchRun, SIGTERM, timeLimits().stopGrace});
}

}  // namespace wirelamp::tunnel
