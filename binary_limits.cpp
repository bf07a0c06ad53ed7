// The time limits this binary runs with: compiled into each executable, with a divisor for the test tree's short-limits one.
#include "binary_limits.hpp"

namespace wirelamp {

tunnel::TimeLimits binaryTimeLimits() {
#ifdef WIRELAMP_TIME_DIVISOR
    return tunnel::shippedTimeLimits.dividedBy(WIRELAMP_TIME_DIVISOR);
#else
    return tunnel::shippedTimeLimits;
#endif
}

}  // namespace wirelamp
