// The time limits this binary runs with, chosen in one place.
#pragma once

#include "tunnel/time_limits.hpp"

namespace wirelamp {

// The shipped limits; in the test tree's short-limits build, each divided by that build's divisor.
[[nodiscard]] tunnel::TimeLimits binaryTimeLimits();

}  // namespace wirelamp
