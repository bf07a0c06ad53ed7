// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#pragma once

#include "tunnel/handshake.hpp"
#include "tunnel/outcome.hpp"
#include "tunnel/time_limits.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string_view>

namespace wirelamp::tunnel {

inline constexpr std::string_view vpnInterface = "mullvad";

// The limits this process's probes, switches and presses run with: the shipped ones, unless its
// executable sets others before its first probe or press (the singletons that use them are made then).
void useTimeLimits(const TimeLimits& limits);
[[nodiscard]] const TimeLimits& timeLimits();

// What is known of the tunnel: `wg show mullvad …` exiting 0 says up; its failure says down only
// when the kernel has no interface of that name either; anything else is unknown.
enum class TunnelState { down, up, unknown };

// A provider's config has one peer, whose line is about 60 bytes: more than this is not the tool's answer.
inline constexpr std::size_t probeOutputCap = 4096;

// What one probe found: the state and, while up, how long since the provider's newest handshake.
struct TunnelReading {
    TunnelState state = TunnelState::unknown;
    HandshakeAge handshake;  // unread unless up
};

// One `wg show mullvad latest-handshakes`, started no earlier than this call (shared with other
// callers): its exit status gives the state, its output the handshake. It prints no secret: the
// peers' public keys and times alone (unlike `wg show … dump`, which has the private key).
[[nodiscard]] boost::asio::awaitable<TunnelReading> readTunnel();

// The state alone, from the same probe.
[[nodiscard]] boost::asio::awaitable<TunnelState> tunnelState();

// Runs `wg-quick up mullvad` or `wg-quick down mullvad`, stopped as timeLimits() says.
[[nodiscard]] boost::asio::awaitable<CommandOutcome> wgQuick(bool up);

}  // namespace wirelamp::tunnel
