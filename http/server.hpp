// The HTTP/1.1 server: the listener, its worker threads and one coroutine per connection.
#pragma once

#include "http/limits.hpp"
#include "http/router.hpp"

#include <boost/system/result.hpp>

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wirelamp::http {

// Listens on `address` (":PORT", every local address) and serves `routes` on up to `threads`
// threads, the calling one included, until `stop` is requested; calls `listening` once the port is
// bound, before the first connection is taken. Returns the text to log when it cannot listen or
// cannot go on accepting; threads that cannot be started only slow it down.
[[nodiscard]] boost::system::result<void, std::string> serve(std::string_view address, const Routes& routes,
                                                             const Limits& limits, unsigned threads,
                                                             const std::function<void()>& listening = {},
                                                             std::stop_token stop = {});

}  // namespace wirelamp::http
