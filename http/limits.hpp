// What a client may send and how long it may take, and a request parser held to those limits.
#pragma once

#include "http/devices.hpp"
#include "http/message.hpp"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace wirelamp::http {

struct Limits {
    std::size_t headerBytes = 1 << 20;   // request line and fields together; beyond it: 431
    // Every head still arriving, together; a head that would take more is answered 431 too. 32
    // MiB bounds what a flood of large heads costs a board with 1 GiB, and still lets 28 heads of
    // the full 1 MiB arrive at once, more than any real client sends; an eighth of it stays for
    // heads of up to 8 KiB. One device has at most devices.headBytes of it, a few devices' floods
    // together may take the rest, and others are still served.
    std::size_t headBudgetBytes = 32 << 20;
    DeviceCaps devices = DeviceCaps();
    std::uint64_t bodyBytes = 64 << 10;  // discarded up to this, then the connection closes
    // For a client to send a head or a body, to take an answer, or to idle between requests;
    // never while a handler runs. Zero: no limit.
    std::chrono::milliseconds clientTimeout{};
};

// Holds `parser` to the header limit, and to no body limit until the head is in, so that a
// request declaring a large body is still answered.
void limitHead(RequestParser& parser, const Limits& limits);

// Once the head is in: body_limit when it declares more than the limit allows, else no error,
// with the parser held to the limit for what it goes on to read.
[[nodiscard]] boost::system::error_code limitBody(RequestParser& parser, const Limits& limits);

}  // namespace wirelamp::http
