// The process log: time-stamped lines on standard error.
#pragma once

#include <string_view>

namespace wirelamp::base {

// Writes "YYYY/MM/DD HH:MM:SS message\n" in local time with a single write,
// so lines from concurrent connections never interleave.
void logLine(std::string_view message);

}  // namespace wirelamp::base
