// Starting a tool as a child process and awaiting its end without blocking a thread.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>

namespace wirelamp::tunnel {

// Runs the program at `path` with `argv` (argv[0] first), stdio on /dev/null, no other
// descriptor, every signal at its default and none blocked, the environment inherited; waits for
// its end, however long it takes. Every failure, to start it or to collect its end, is an outcome.
[[nodiscard]] boost::asio::awaitable<CommandOutcome> runChild(const std::string& path,
                                                              std::span<const char* const> argv);

}  // namespace wirelamp::tunnel
