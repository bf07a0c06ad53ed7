// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace wirelamp::tunnel {

inline constexpr std::string_view vpnInterface = "mullvad";

// `wg show` answers in milliseconds; one that has not after this is hung, and is killed.
inline constexpr std::chrono::seconds probeTimeLimit{5};
// `wg-quick` takes about a second on a board, ten under full emulation; one that has not ended
// after this is hung. It gets SIGTERM (its trap undoes a half-made `up`), then SIGKILL after the grace.
inline constexpr std::chrono::seconds switchTimeLimit{120};
inline constexpr std::chrono::seconds switchStopGrace{10};

// What is known of the tunnel: `wg show mullvad` exiting 0 says up; its failure says down only
// when the kernel has no interface of that name either; anything else is unknown.
enum class TunnelState { down, up, unknown };

// The tunnel's state, from a `wg show` started no earlier than this call (shared with other callers).
[[nodiscard]] boost::asio::awaitable<TunnelState> tunnelState();

// True exactly when the tunnel is known to be up: every failure of the probe reads as down.
[[nodiscard]] boost::asio::awaitable<bool> vpnUp();

// Runs `wg-quick up mullvad` or `wg-quick down mullvad`, within switchTimeLimit.
[[nodiscard]] boost::asio::awaitable<CommandOutcome> wgQuick(bool up);

}  // namespace wirelamp::tunnel
