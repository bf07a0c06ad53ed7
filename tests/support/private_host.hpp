// A network and a /run of the process's own, for tests and fuzzers that run the service's switch.
#pragma once

#include <string>

namespace wirelamp::testing {

// Moves this process into mount and network namespaces of its own, with an empty tmpfs on /run
// (the host's switch turn lives there, and runs side by side must not wait for each other's) and
// loopback up. Without root it needs `userNamespace`, in which it stays its own uid; call it
// then while the process has one thread, as a user namespace is refused to any other. Returns
// why not, or nothing.
[[nodiscard]] std::string unshareHost(bool userNamespace);

}  // namespace wirelamp::testing
