// How running a tool can fail, as values, and the one place those values become the words a client reads.
#include "tunnel/outcome.hpp"

#include "base/error_text.hpp"

namespace wirelamp::tunnel {
namespace {

// Turns each failure into its message: std::visit picks the overload for the alternative held, so
// a new ToolFailure alternative without an overload here does not compile.
struct Describe {
    std::string operator()(const NotFound& failure) const {
        return "exec: \"" + failure.name + "\": executable file not found in $PATH";
    }
    // Carries the name asked for, not the candidate path that lookPath refused.
    std::string operator()(const FoundUnderRelativeEntry& failure) const {
        return "exec: \"" + failure.name + "\": cannot run executable found relative to current directory";
    }
    std::string operator()(const StartFailed& failure) const {
        return "fork/exec " + failure.path + ": " + base::errorText(failure.error);
    }
    // Also the answer when SwitchQueue::carryOut catches an exception from the run (ENOMEM), so
    // the switch may have started.
    std::string operator()(const WaitFailed& failure) const { return "wait: " + base::errorText(failure.error); }
    std::string operator()(const ExitedWith& failure) const { return "exit status " + std::to_string(failure.status); }
    // The parentheses are needed because + binds tighter than ?:, and a core dump only adds the
    // suffix.
    std::string operator()(const KilledBy& failure) const {
        return "signal: " + base::signalText(failure.signal) + (failure.coreDumped ? " (core dumped)" : "");
    }
    std::string operator()(const TookTooLong& failure) const {
        return "took too long: stopped after " + std::to_string(failure.seconds) + " s";
    }
};

}  // namespace

std::string describe(const ToolFailure& failure) { return std::visit(Describe{}, failure); }

}  // namespace wirelamp::tunnel
