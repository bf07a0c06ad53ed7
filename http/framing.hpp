// Checks on a request head that the parser lets through but that leave its framing in doubt.
#pragma once

#include "http/message.hpp"

#include <optional>

namespace wirelamp::http {

// The status to refuse the request with, or nullopt when it may be served. After a refusal the
// connection must close: what follows the head cannot be trusted to be a new request.
[[nodiscard]] std::optional<beast_http::status> framingProblem(const Request& request);

}  // namespace wirelamp::http
