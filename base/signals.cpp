// The signal dispositions a long-running service needs, whatever its parent handed down.
#include "base/signals.hpp"

#include <csignal>

namespace wirelamp::base {

void settleSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_DFL);
}

}  // namespace wirelamp::base
