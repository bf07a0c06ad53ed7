// A client socket with nothing of its own on the heap, for floods.
#include "support/raw_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace wirelamp::testing {
namespace {

// A sockaddr for `address` and `port`, and its length.
socklen_t socketAddress(const boost::asio::ip::address& address, unsigned short port, sockaddr_storage& storage) {
    // Cleared on each call, so one storage can serve for the bind address and then for the peer's.
    storage = {};
    if (address.is_v4()) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(address.to_v4().to_uint());
        return sizeof v4;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // These bytes are already in network order and are copied as they are, while to_uint() above
    // gives a host-order number that needs htonl.
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&v6.sin6_addr, bytes.data(), bytes.size());
    return sizeof v6;
}

}  // namespace

RawClient::RawClient(const boost::asio::ip::address& from)
    : fd_(::socket(from.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    sockaddr_storage address;
    // Port 0 leaves the choice of source port to the kernel; only the address is fixed.
    socklen_t length = socketAddress(from, 0, address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
    const boost::asio::ip::address to = from.is_v4() ? boost::asio::ip::address(boost::asio::ip::address_v4::loopback())
                                                     : boost::asio::ip::address(boost::asio::ip::address_v6::loopback());
    length = socketAddress(to, 80, address);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take part of the bytes, so the rest goes round again. MSG_NOSIGNAL turns a
        // closed peer into an error return, where SIGPIPE would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::string RawClient::receive(std::chrono::milliseconds wait, std::string_view ending) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Worked out afresh for each chunk, so `wait` bounds the whole read and not each pause.
        // Less than a millisecond left rounds to 0 and ends it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return got;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
        // Compared with everything gathered, so an ending split between two chunks is still found.
        // An empty ending reads until close or deadline.
        if (!ending.empty() && got.ends_with(ending)) return got;
    }
}

bool RawClient::closedByServer(std::chrono::milliseconds wait) {
    pollfd ready{fd_, POLLIN, 0};
    // Poll wakes for data as well as for an end or a reset; the recv below tells them apart.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte = 0;
    // MSG_PEEK leaves a waiting byte in place for a later receive().
    return ::recv(fd_, &byte, 1, MSG_PEEK) <= 0;
}

bool RawClient::releasedByServer(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        static constexpr char probe = 'x';
        // A reset answering an earlier probe fails this one.
        if (::send(fd_, &probe, 1, MSG_NOSIGNAL) < 0) return errno == ECONNRESET || errno == EPIPE;
        // Checked after the probe, so even a zero wait sends one.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

boost::asio::ip::address householdAddress(int connection) {
    return boost::asio::ip::address_v4(boost::asio::ip::address_v4::loopback().to_uint() + 0x10000 +
                                       static_cast<std::uint32_t>(connection / 4));
}

}  // namespace wirelamp::testing
