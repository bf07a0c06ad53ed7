// Starting a tool as a child process and awaiting its end without blocking a thread.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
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

// A child's outcome, and its standard output when that was read whole.
struct ChildRun {
    CommandOutcome outcome;
    // nullopt when it printed more than the cap (the rest is read and dropped, so the child never
    // fails to write), when something it started still held its output as it ended, or when its
    // output could not be read at all (no descriptor or memory to spare: it then writes to
    // /dev/null, as runChild's children do).
    std::optional<std::string> output;
};

// As runChild, but standard output goes to a pipe read as the child runs, keeping up to `cap`
// bytes. The caller's executor must run on one thread at a time, as every worker's does.
[[nodiscard]] boost::asio::awaitable<ChildRun> runChildReading(const std::string& path,
                                                               std::span<const char* const> argv, TimeLimit limit,
                                                               std::size_t cap);

}  // namespace wirelamp::tunnel
