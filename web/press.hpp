// What a press of the button asks for, and bringing the tunnel there.
#pragma once

#include "tunnel/outcome.hpp"
#include "tunnel/wireguard.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace wirelamp::web {

// The page's buttons ask for a state ("?to=up", "?to=down"), so a page loaded long ago still does
// what its button says. A press that names none flips whatever the tunnel is doing, for callers
// written before the buttons named their state.
enum class Press { flip, up, down };

// From the raw query: "to=up" or "to=down" among any other parameters, or no "to" at all for a
// flip. nullopt when "to" has another value or comes more than once.
[[nodiscard]] std::optional<Press> pressFromQuery(std::optional<std::string_view> query);

// The two things a press does to the host; tests put stand-ins here.
struct TunnelTools {
    std::function<boost::asio::awaitable<bool>()> probe = tunnel::vpnUp;
    std::function<boost::asio::awaitable<tunnel::CommandOutcome>(std::string_view action)> run = tunnel::wgQuick;
};

// Runs `wg-quick` only when the tunnel is not already where the press asks. Success when it got
// there, by this switch or by another press that won the race; otherwise the tool's failure. A
// flip's failure is the tool's failure, whatever the tunnel did meanwhile.
[[nodiscard]] boost::asio::awaitable<tunnel::CommandOutcome> pressButton(Press press, const TunnelTools& tools = {});

}  // namespace wirelamp::web
