// Raising the process's own limit on open descriptors as far as it may go.
#pragma once

namespace wirelamp::base {

// Lifts the soft RLIMIT_NOFILE to the hard limit, so the number of clients is bounded by what
// the host allows rather than by a conservative default of 1024.
void raiseOpenFileLimit();

}  // namespace wirelamp::base
