// The system's descriptions of errors and signals, worded as the log and the answers show them.
#include "base/error_text.hpp"

#include <cctype>
#include <cstring>

namespace wirelamp::base {

std::string lowerInitial(std::string text) {
    const auto isLower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    if (text.size() >= 2 && isLower(text[1]))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string errorText(int errnum) {
    const char* text = ::strerrordesc_np(errnum);
    return text ? lowerInitial(text) : "errno " + std::to_string(errnum);
}

std::string signalText(int signum) {
    const char* text = ::sigdescr_np(signum);
    return text ? lowerInitial(text) : "signal " + std::to_string(signum);
}

}  // namespace wirelamp::base
