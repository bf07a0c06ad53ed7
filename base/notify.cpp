// Telling systemd how the service is doing: one datagram to the socket it named.
#include "base/notify.hpp"

#include "base/error_text.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace wirelamp::base {

std::string takeNotifySocket() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    std::string socket = value ? value : "";
    ::unsetenv("NOTIFY_SOCKET");
    return socket;
}

boost::system::result<void, std::string> notify(std::string_view socket, std::string_view state) {
    if (socket.empty()) return {};
    const auto failure = [socket](std::string_view why) -> boost::system::result<void, std::string> {
        return {boost::system::in_place_error, "sd_notify: " + std::string(socket) + ": " + std::string(why)};
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // systemd names a path or, with a leading '@', an abstract name; vsock addresses are for VMs' managers.
    if (socket.front() != '/' && socket.front() != '@') return failure("not a path or an abstract name");
    if (socket.size() > sizeof address.sun_path) return failure("name too long");
    std::memcpy(address.sun_path, socket.data(), socket.size());
    if (socket.front() == '@') address.sun_path[0] = '\0';
    // A path needs no terminating zero when the length is given; an abstract name must not have one.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size());

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure(errorText(errno));
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                                  length);
    const int error = errno;
    ::close(fd);
    if (sent < 0) return failure(errorText(error));
    return {};
}

}  // namespace wirelamp::base
