// The socket systemd listens on for a Type=notify service's word, played by a test.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wirelamp::testing {

// A datagram socket bound at `name`: a path, or "@name" in the abstract namespace.
class NotifySocket {
public:
    explicit NotifySocket(std::string name) : name_(std::move(name)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        const socklen_t length = addressOf(address);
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

    // Queues `word` until the queue holds all it may (net.unix.max_dgram_qlen), so that a sender's
    // blocking sendto waits until it is read; returns how many were queued. A sender's own buffer
    // can fill first, so it only counts as full once a fresh sender cannot add one either.
    [[nodiscard]] std::size_t fill(std::string_view word) const {
        sockaddr_un address{};
        const socklen_t length = addressOf(address);
        std::size_t queued = 0;
        for (bool freshSenderRefused = false; !freshSenderRefused;) {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            std::size_t sent = 0;
            while (::sendto(sender, word.data(), word.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                            length) == static_cast<ssize_t>(word.size()))
                ++sent;
            const int error = errno;
            ::close(sender);
            EXPECT_EQ(error, EAGAIN) << std::strerror(error);
            if (error != EAGAIN) return queued;
            queued += sent;
            freshSenderRefused = sent == 0;
        }
        return queued;
    }

private:
    socklen_t addressOf(sockaddr_un& address) const {
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name_.data(), name_.size());
        if (name_.front() == '@') address.sun_path[0] = '\0';
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    }

    std::string name_;
    int fd_;
};

}  // namespace wirelamp::testing
