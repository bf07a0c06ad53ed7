// How a tool run ended, and the one-line message a failed run is reported with.
#include "tunnel/outcome.hpp"

#include "base/error_text.hpp"

namespace wirelamp::tunnel {

CommandOutcome describeEnd(const ChildEnd& end) {
    if (end.kind == ChildEnd::Kind::exited) {
        if (end.code == 0) return {};
        return {boost::system::in_place_error, "exit status " + std::to_string(end.code)};
    }
    std::string message = "signal: " + base::signalText(end.code);
    if (end.coreDumped) message += " (core dumped)";
    return {boost::system::in_place_error, std::move(message)};
}

}  // namespace wirelamp::tunnel
