// A stand-in for writev, linked into one test program, that takes a few bytes at a time.
#include "support/short_writes.hpp"

#include <dlfcn.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace wirelamp::testing {
namespace {

std::atomic<int> shortened{-1};
std::atomic<std::size_t> most{0};
std::atomic<bool> interruptNext{false};

}  // namespace

void shortenWrites(int fd, std::size_t bytes) {
    most = bytes;
    interruptNext = true;
    shortened = fd;
}

}  // namespace wirelamp::testing

// Defined in the program itself, so it comes before libc's (and a sanitizer's) for every caller.
extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
    using RealWritev = ssize_t (*)(int, const iovec*, int);
    static const auto real = reinterpret_cast<RealWritev>(::dlsym(RTLD_NEXT, "writev"));
    using namespace wirelamp::testing;
    if (fd != shortened.load() || count <= 0) return real(fd, pieces, count);
    if (interruptNext.exchange(false)) {
        errno = EINTR;
        return -1;
    }
    interruptNext = true;
    // The first pieces, the last of them cut, up to `most` bytes in all.
    std::array<iovec, 64> taken{};
    int kept = 0;
    for (std::size_t left = most.load(); kept < count && kept < static_cast<int>(taken.size()) && left > 0; ++kept) {
        taken[static_cast<std::size_t>(kept)] = pieces[kept];
        if (pieces[kept].iov_len > left) taken[static_cast<std::size_t>(kept)].iov_len = left;
        left -= taken[static_cast<std::size_t>(kept)].iov_len;
    }
    return real(fd, taken.data(), kept);
}
