// How much longer this tree's builds take to do the same work than a native, unsanitized one.
#pragma once

#include <chrono>

namespace wirelamp::testing {

// Set by the build: 1 for a native build, more under a sanitizer's runtime or qemu-user.
inline constexpr int timeScale = WIRELAMP_TEST_TIME_SCALE;

// A bound on how long something may take, set tightly for a native build and widened by the scale,
// so that a regression shows on the machine where it is fastest and no slower tree fails for its pace.
template <class Rep, class Period>
[[nodiscard]] constexpr std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> native) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(native) * timeScale;
}

}  // namespace wirelamp::testing
