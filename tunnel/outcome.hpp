// How a tool run ended, and the one-line message a failed run is reported with.
#pragma once

#include <boost/system/result.hpp>

#include <string>

namespace wirelamp::tunnel {

// Success, or failure carrying the message a client is shown.
using CommandOutcome = boost::system::result<void, std::string>;

// The end of a child as the kernel reports it.
struct ChildEnd {
    enum class Kind { exited, killed };
    Kind kind = Kind::exited;
    int code = 0;  // the exit status, or the signal number
    bool coreDumped = false;
};

// exit 0 is success; anything else becomes "exit status N" or "signal: ...".
[[nodiscard]] CommandOutcome describeEnd(const ChildEnd& end);

}  // namespace wirelamp::tunnel
