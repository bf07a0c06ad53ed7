// A stand-in for accept4, linked into one test program, that fails with the errno a test names.
#include "support/failing_accept.hpp"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace wirelamp::testing {
namespace {

std::atomic<int> failure{0};

}  // namespace

void failAccept(int error) { failure = error; }

}  // namespace wirelamp::testing

// Defined in the program itself, so it comes before libc's (and a sanitizer's) for every caller.
extern "C" int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    using RealAccept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static const auto real = reinterpret_cast<RealAccept4>(::dlsym(RTLD_NEXT, "accept4"));
    if (const int error = wirelamp::testing::failure.load()) {
        errno = error;
        return -1;
    }
    return real(fd, address, length, flags);
}
