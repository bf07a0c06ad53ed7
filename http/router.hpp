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

// Answers one request: the "*" target, the redirect to the canonical path, else the handler
// the path chooses. Returns false when the connection must close after the answer.
[[nodiscard]] boost::asio::awaitable<bool> dispatch(const Routes& routes, const Request& request, Response& response);

}  // namespace wirelamp::http
