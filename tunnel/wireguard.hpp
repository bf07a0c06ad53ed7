// Asking whether the tunnel is up and switching it, through the WireGuard tools.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace wirelamp::tunnel {

inline constexpr std::string_view vpnInterface = "mullvad";

// True exactly when `wg show mullvad` ran and exited 0; every failure reads as down. The run may be
// shared with other callers, but it always starts after this call.
[[nodiscard]] boost::asio::awaitable<bool> vpnUp();

// Runs `wg-quick <action> mullvad`, action being "up" or "down".
[[nodiscard]] boost::asio::awaitable<CommandOutcome> wgQuick(std::string_view action);

}  // namespace wirelamp::tunnel
