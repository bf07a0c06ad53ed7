// How running a tool can fail, as values, and the one place those values become the words a client reads.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <variant>

namespace wirelamp::tunnel {

// No executable of that name on PATH.
struct NotFound {
    std::string name;
};
// The first executable of that name lies under a relative PATH entry, which is refused.
struct FoundUnderRelativeEntry {
    std::string name;
};
// posix_spawn failed for the resolved path, with this errno.
struct StartFailed {
    std::string path;
    int error = 0;
};
// The child's end could not be collected, with this errno.
struct WaitFailed {
    int error = 0;
};
// The child exited with a status other than 0.
struct ExitedWith {
    int status = 0;
};
// The child was ended by a signal.
struct KilledBy {
    int signal = 0;
    bool coreDumped = false;
};
// The child ran past its time limit and was stopped, whatever it then ended with.
struct TookTooLong {
    long long seconds = 0;
};

using ToolFailure =
    std::variant<NotFound, FoundUnderRelativeEntry, StartFailed, WaitFailed, ExitedWith, KilledBy, TookTooLong>;

// Success (the tool ran and exited 0), or why not.
using CommandOutcome = boost::system::result<void, ToolFailure>;

// The one-line message a failure is answered with: "exit status 1", "signal: killed", ...
[[nodiscard]] std::string describe(const ToolFailure& failure);

}  // namespace wirelamp::tunnel
