// The route table and the rules every request passes before a handler runs.
#pragma once

#include "http/message.hpp"

#include <string>
#include <vector>

namespace wirelamp::http {

struct Route {
    std::string pattern;  // "/" takes every path no other pattern takes; others match exactly
    Handler handler;
};
using Routes = std::vector<Route>;

// Answers one request that was read whole: the "*" target, the redirect to the canonical path,
// else the handler the path chooses, told the device `from`. The answer comes back finished,
// keeping the connection open only when the request, the answer and `mayStayOpen` all allow it.
[[nodiscard]] boost::asio::awaitable<Response> dispatch(const Routes& routes, const Request& request,
                                                        const Devices::Hold& from, bool mayStayOpen);

}  // namespace wirelamp::http
