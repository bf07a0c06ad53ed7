// A stand-in for socket, linked into one test program, that refuses the address family a test names.
#include "support/failing_socket.hpp"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace wirelamp::testing {
namespace {

std::atomic<int> refused{AF_UNSPEC};

}  // namespace

void refuseFamily(int family) { refused = family; }

}  // namespace wirelamp::testing

// Defined in the program itself, so it comes before libc's (and a sanitizer's) for every caller.
extern "C" int socket(int family, int type, int protocol) noexcept {
    using RealSocket = int (*)(int, int, int);
    static const auto real = reinterpret_cast<RealSocket>(::dlsym(RTLD_NEXT, "socket"));
    if (family != AF_UNSPEC && family == wirelamp::testing::refused.load()) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return real(family, type, protocol);
}
