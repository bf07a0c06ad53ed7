// The process log: time-stamped lines on standard error.
#include "base/log.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

namespace wirelamp::base {

// A 32-bit time_t (armhf without _TIME_BITS=64) would wrap these stamps, and every deadline, in 2038.
static_assert(sizeof(std::time_t) >= 8, "time_t must be 64-bit: build with -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64");

void logLine(std::initializer_list<std::string_view> parts) noexcept {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

    // The stamp, up to 14 parts and the newline: more parts than that are left out.
    std::array<iovec, 16> pieces{};
    std::size_t count = 0;
    pieces[count++] = {stamp, stampLength};
    for (const std::string_view part : parts)
        if (count < pieces.size() - 1) pieces[count++] = {const_cast<char*>(part.data()), part.size()};
    static constexpr char newline = '\n';
    pieces[count++] = {const_cast<char*>(&newline), 1};
    // A short write to a pipe only happens past PIPE_BUF; retry the rest rather than lose it.
    for (iovec* rest = pieces.data(); count > 0;) {
        const ssize_t written = ::writev(STDERR_FILENO, rest, static_cast<int>(count));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t taken = std::min(left, rest->iov_len);
            rest->iov_base = static_cast<char*>(rest->iov_base) + taken;
            rest->iov_len -= taken;
            left -= taken;
            if (rest->iov_len == 0) ++rest, --count;
        }
    }
}

}  // namespace wirelamp::base
