// The signal dispositions a long-running service needs, whatever its parent handed down.
#pragma once

#include <functional>

namespace wirelamp::base {

// Ignores SIGPIPE, so that a write to a log or socket whose reader has gone fails instead of ending
// the process; restores SIGCHLD's default, without which the kernel reaps children before they can
// be waited for. Children get every signal back at its default when they start.
void settleSignals();

// From now on SIGTERM no longer ends the process at once: a thread of its own runs `before`, then
// ends it with status 0, so what must not be cut short (a switch under way) ends first. Without
// room for that thread it says so in the log, and SIGTERM ends the process as before.
void onTerminate(std::function<void()> before);

}  // namespace wirelamp::base
