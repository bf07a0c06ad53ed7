// The HTTP/1.1 server: the listener and one coroutine per connection, with their limits.
#pragma once

#include "http/router.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wirelamp::http {

struct Limits {
    std::size_t headerBytes = 1 << 20;        // request line and fields together; beyond it: 431
    std::uint64_t bodyBytes = 64 << 10;       // discarded up to this, then the connection closes
    // For a client to send a head or a body, to take an answer, or to idle between requests;
    // never while a handler runs. Zero: no limit.
    std::chrono::milliseconds clientTimeout{};
};

// Listens on `address` (":PORT", every local address) and serves `routes` on `threads` threads
// for as long as the process lives. Returns only on failure, with the text to log.
[[nodiscard]] std::string serve(std::string_view address, const Routes& routes, const Limits& limits,
                                unsigned threads);

}  // namespace wirelamp::http
