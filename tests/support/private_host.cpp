// A network and a /run of the process's own, for tests and fuzzers that run the service's switch.
#include "support/private_host.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wirelamp::testing {
namespace {

// Reads errno as it stands, so call it before anything else can change it.
std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens without O_CREAT, since its targets are /proc files that exist already, and counts a short
// write as failure.
bool writeFile(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return written;
}

}  // namespace

std::string unshareHost(bool userNamespace) {
    // Read before unshare: inside a new user namespace with no mapping yet, both calls would
    // return the overflow ids.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0 && !userNamespace) return "needs root to create a network namespace";
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return failed("unshare");
    // The kernel refuses an unprivileged gid_map until setgroups is denied, so that write comes
    // first. For uid 1000 the map is "1000 1000 1": one id, the same inside and outside.
    if (uid != 0 && !(writeFile("/proc/self/setgroups", "deny") &&
                      writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                      writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")))
        return failed("mapping the user namespace");
    // Private first: a shared / would carry the new /run back to the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("wirelamp-test", "/run", "tmpfs", 0, "mode=0755") != 0)
        return failed("a private /run");
    // Loopback starts down in a new network namespace. The socket is only a handle for the ioctls.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The current flags are fetched first, so that IFF_UP is added to them.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0) ::close(fd);
    return up ? std::string() : failed("bringing loopback up");
}

}  // namespace wirelamp::testing
