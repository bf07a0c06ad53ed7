// The process log: time-stamped lines on standard error.
#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace wirelamp::base {

// A 32-bit time_t (armhf without _TIME_BITS=64) would wrap these stamps, and every deadline, in 2038.
static_assert(sizeof(std::time_t) >= 8, "time_t must be 64-bit: build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

void logLine(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

    std::string line;
    line.reserve(stampLength + message.size() + 1);
    line.append(stamp, stampLength).append(message).push_back('\n');
    // A short write to a pipe only happens past PIPE_BUF; retry the rest rather than lose it.
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace wirelamp::base
