// The process log: time-stamped lines on standard error.
#pragma once

#include <initializer_list>
#include <string_view>

namespace wirelamp::base {

// Writes "YYYY/MM/DD HH:MM:SS " and the parts, then "\n", in local time with a single write, so
// lines from concurrent connections never interleave. Allocates nothing and never throws, so it
// can report running out of memory.
void logLine(std::initializer_list<std::string_view> parts) noexcept;
inline void logLine(std::string_view message) noexcept { logLine({message}); }

}  // namespace wirelamp::base
