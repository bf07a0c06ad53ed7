// How long the tunnel's tools and the presses waiting for them may take: the shipped values, in one place.
#pragma once

#include <chrono>

namespace wirelamp::tunnel {

struct TimeLimits {
    // `wg show` answers in milliseconds; one that has not after this is hung, and is killed.
    std::chrono::milliseconds probe;
    // `wg-quick` takes about a second on a board, ten under full emulation; one that has not ended
    // after this is hung. It gets SIGTERM (its trap undoes a half-made `up`), then SIGKILL after the grace.
    std::chrono::milliseconds switchRun;
    std::chrono::milliseconds stopGrace;
    // A press whose switch has not begun this long after it arrived is turned away.
    std::chrono::milliseconds pressWait;
    // How long a switch that succeeded asks the probe again until it no longer finds the state it left.
    std::chrono::milliseconds settle;

    // Each limit divided by `divisor`, as a build of the test tree runs them.
    [[nodiscard]] constexpr TimeLimits dividedBy(int divisor) const {
        return {probe / divisor, switchRun / divisor, stopGrace / divisor, pressWait / divisor, settle / divisor};
    }
};

inline constexpr TimeLimits shippedTimeLimits{
    .probe = std::chrono::seconds(5),
    .switchRun = std::chrono::seconds(120),
    .stopGrace = std::chrono::seconds(10),
    .pressWait = std::chrono::seconds(30),
    .settle = std::chrono::seconds(5),
};

}  // namespace wirelamp::tunnel
