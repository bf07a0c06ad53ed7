// The system's descriptions of errors and signals, worded as the log and the answers show them.
#pragma once

#include <string>

namespace wirelamp::base {

// "Address already in use" -> "address already in use"; acronyms such as
// "CPU time limit exceeded" or "I/O possible" keep their capitals.
[[nodiscard]] std::string lowerInitial(std::string text);

// The locale-independent text for an errno value, lower-cased as above.
[[nodiscard]] std::string errorText(int errnum);

// The locale-independent description of a signal, lower-cased as above.
[[nodiscard]] std::string signalText(int signum);

}  // namespace wirelamp::base
