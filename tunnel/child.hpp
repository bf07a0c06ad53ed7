// Starting a tool as a child process and awaiting its end without blocking a thread.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <span>
#include <string>

namespace wirelamp::tunnel {

// How long a child may run, and how it is stopped when it runs longer.
struct TimeLimit {
    std::chrono::milliseconds after;
    int signal;                       // sent to the child's process group once `after` has passed
    std::chrono::milliseconds grace;  // then SIGKILL to the group, if the child still runs
};

// Runs the program at `path` with `argv` (argv[0] first) in a process group of its own, stdio on
// /dev/null, no other descriptor, every signal at its default and none blocked, the environment
// inherited; waits for its end, and stops it as `limit` says. Every failure, to start it, to
// collect its end or to end in time, is an outcome; it returns only once the child is reaped.
// `limit` is copied into the coroutine, which may start after the call's full expression.
[[nodiscard]] boost::asio::awaitable<CommandOutcome> runChild(const std::string& path,
                                                              std::span<const char* const> argv,
                                                              TimeLimit limit);

}  // namespace wirelamp::tunnel
