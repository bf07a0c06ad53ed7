// The toggle endpoint: a POST switches the tunnel to the other state, then back to the page.
#pragma once

#include "http/message.hpp"

namespace wirelamp::web {

// POST from the page: probe, run `wg-quick down` or `up`, answer 303 to "/" or 500 with the
// tool's failure. Any other method: the 303 alone, nothing run.
[[nodiscard]] boost::asio::awaitable<http::Response> handleToggle(const http::Request& request);

}  // namespace wirelamp::web
