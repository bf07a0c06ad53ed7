// The toggle endpoint: a POST brings the tunnel to the state it asks for (or flips it), then back to the page.
#pragma once

#include "http/message.hpp"

namespace wirelamp::web {

// POST from the page (after the cross-origin and host-name checks): "to=up" or "to=down", in the
// query or a form body, brings the tunnel there, no "to" flips it, one switch at a time for the
// whole service. Answers 303 to "/" once the tunnel is there (200 with the state's JSON to a caller
// that accepts JSON and not HTML: see asksForJson); 500 with the tool's failure; 409 when
// a later press asked otherwise before this one's turn; 503 with Retry-After when it waited too
// long for its turn, or when its device already has all the presses it may waiting; 400, 413 or
// 415 when what it asks cannot be read (see askedState). Any other method: the 303 alone, nothing run.
[[nodiscard]] boost::asio::awaitable<http::Response> handleToggle(const http::Request& request,
                                                                  const http::Devices::Hold& from);

}  // namespace wirelamp::web
