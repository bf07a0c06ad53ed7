// The toggle endpoint: a POST brings the tunnel to the state it asks for (or flips it), then back to the page.
#pragma once

#include "http/message.hpp"

namespace wirelamp::web {

// POST from the page (after the cross-origin and host-name checks): "?to=up" or "?to=down" runs
// `wg-quick` unless the tunnel is already there, no "to" flips it; answers 303 to "/", 500 with the
// tool's failure, or 400 for any other "to". Any other method: the 303 alone, nothing run.
[[nodiscard]] boost::asio::awaitable<http::Response> handleToggle(const http::Request& request);

}  // namespace wirelamp::web
