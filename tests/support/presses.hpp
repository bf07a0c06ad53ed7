// Presses of the button on connections of their own, answered later, for tests that make them overlap.
#pragma once

#include "support/client.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <future>
#include <string_view>

namespace wirelamp::testing {

// An answer, and how long it took from the request's sending.
struct TimedReply : Reply {
    std::chrono::steady_clock::duration took{};
};

// A POST of /toggle asking for `state` ("up", "down", or empty for a flip) from the device `from`
// (an address of 127.0.0.0/8), answered within `wait`.
[[nodiscard]] std::future<TimedReply> pressLater(std::string_view state,
                                                 std::chrono::milliseconds wait = std::chrono::seconds(20),
                                                 boost::asio::ip::address_v4 from = boost::asio::ip::address_v4::loopback());

}  // namespace wirelamp::testing
