// A client socket with nothing of its own on the heap, for floods: many of them stand for many
// devices, or for one device's flood.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace wirelamp::testing {

// Connected to port 80 on the loopback address of `from`'s family, from `from`, which must be an
// address of this network namespace (any of 127.0.0.0/8 is).
class RawClient {
public:
    explicit RawClient(const boost::asio::ip::address& from = boost::asio::ip::address_v4::loopback());
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends all of `bytes`, or as much as the server takes before it closes.
    void send(std::string_view bytes);
    // What arrives within `wait`, until the server has sent `ending` or closed.
    [[nodiscard]] std::string receive(std::chrono::milliseconds wait, std::string_view ending = {});
    // True when the server has ended its side (an end of stream or a reset), or ends it within
    // `wait`, sending nothing. It may still hold its socket then, reading and dropping what comes.
    [[nodiscard]] bool closedByServer(std::chrono::milliseconds wait);
    // True when the server has let its socket go within `wait`: a byte sent after that is answered
    // with a reset. Sends a byte every few milliseconds until then, which a server still holding
    // the connection reads and drops.
    [[nodiscard]] bool releasedByServer(std::chrono::milliseconds wait);

private:
    int fd_;
};

// 127.a.b.c for the `index`th of many devices, four connections to each as from a household:
// 127.1.0.0 onwards, clear of the addresses tests name.
[[nodiscard]] boost::asio::ip::address householdAddress(int connection);

}  // namespace wirelamp::testing
