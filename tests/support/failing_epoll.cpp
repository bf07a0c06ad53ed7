// A stand-in for epoll_ctl, linked into one test program, that refuses the registrations a test names.
#include "support/failing_epoll.hpp"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

namespace wirelamp::testing {
namespace {

std::atomic<Refuse> refused{Refuse::nothing};

bool isPidfd(int fd) {
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return ::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string_view(target) == "anon_inode:[pidfd]";
}

bool isServedConnection(int fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    sockaddr_in6 local{};  // large enough for either family; the port sits at the same offset
    length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && ntohs(local.sin6_port) == 80;
}

bool isRefused(int fd) {
    switch (refused.load()) {
    case Refuse::pidfds: return isPidfd(fd);
    case Refuse::servedConnections: return isServedConnection(fd);
    case Refuse::nothing: return false;
    }
    return false;
}

}  // namespace

void refuseRegistration(Refuse what) { refused = what; }

}  // namespace wirelamp::testing

// Defined in the program itself, so it comes before libc's (and a sanitizer's) for every caller.
extern "C" int epoll_ctl(int epoll, int operation, int fd, epoll_event* event) noexcept {
    using RealEpollCtl = int (*)(int, int, int, epoll_event*);
    static const auto real = reinterpret_cast<RealEpollCtl>(::dlsym(RTLD_NEXT, "epoll_ctl"));
    if (operation == EPOLL_CTL_ADD && wirelamp::testing::isRefused(fd)) {
        errno = ENOSPC;
        return -1;
    }
    return real(epoll, operation, fd, event);
}
