// The signal dispositions a long-running service needs, whatever its parent handed down.
#pragma once

namespace wirelamp::base {

// Ignores SIGPIPE, so that a write to a log or socket whose reader has gone fails instead of ending
// the process; restores SIGCHLD's default, without which the kernel reaps children before they can
// be waited for. Children get every signal back at its default when they start.
void settleSignals();

}  // namespace wirelamp::base
