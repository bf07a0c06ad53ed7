// The name this machine calls itself, as the kernel holds it.
#pragma once

#include <string>

namespace wirelamp::base {

// gethostname(): short ("pi") or fully qualified ("pi.example.org"), as the administrator set it.
// Empty when it cannot be read. No file and no DNS is consulted, so it is cheap enough per request.
[[nodiscard]] std::string hostName();

}  // namespace wirelamp::base
