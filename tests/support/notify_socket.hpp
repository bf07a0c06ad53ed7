// The socket systemd listens on for a Type=notify service's word, played by a test.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace wirelamp::testing {

// A datagram socket bound at `name`: a path, or "@name" in the abstract namespace.
class NotifySocket {
public:
    explicit NotifySocket(std::string name) : name_(std::move(name)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name_.data(), name_.size());
        if (name_.front() == '@') address.sun_path[0] = '\0';
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << name_;
    }
    ~NotifySocket() {
        ::close(fd_);
        if (name_.front() == '/') ::unlink(name_.c_str());
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; }

    // The next datagram, waiting up to `milliseconds` for it: "" when none came.
    [[nodiscard]] std::string received(int milliseconds = 0) const {
        pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
        if (::poll(&wait, 1, milliseconds) != 1) return "";
        char buffer[4096];  // a datagram longer than this would be cut, and fail its test
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
    }

private:
    std::string name_;
    int fd_;
};

}  // namespace wirelamp::testing
