// The stand-in wg and wg-quick that the request fuzzer's inputs run against, set up by each input.
#pragma once

#include <string_view>

namespace wirelamp::fuzz {

// Lays out the stand-in's tools and its state in the private /run (see private_host.hpp), and
// points the stand-in at that state. Throws when it cannot.
void installStandIn();

// An input whose first byte is below 8 has the stand-in's tools on PATH and sets them up first:
// bit 0 has the tunnel up as the input starts, bits 1 and 2 choose what the tools do:
//   0 play the tunnel: `wg-quick` makes or removes it, `wg show` finds it, just shaken hands;
//   1 `wg-quick` exits 1;  2 `wg-quick` is killed;  3 as 0, but the provider never answers.
// Any other input finds no tools (an empty PATH), as a host without WireGuard: no child starts,
// so it runs fast; the probe says down and every switch fails.
// Returns the input without that first byte.
[[nodiscard]] std::string_view stageStandIn(std::string_view input);

}  // namespace wirelamp::fuzz
