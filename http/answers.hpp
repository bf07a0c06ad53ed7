// The two canned answers: the redirect and the plain-text error.
// Both say no-store: replayed from a cache or history, they would speak for a request long gone.
#pragma once

#include "http/message.hpp"

#include <string>
#include <string_view>

namespace wirelamp::http {

// A redirect to `location` (already escaped): GET and HEAD get an HTML link to it (the frame
// drops the body of a HEAD), other methods no type and no body.
[[nodiscard]] Response redirectAnswer(const Request& request, beast_http::status status, std::string_view location);

// 200 with `body` of `contentType`, for what speaks of the tunnel as it is now: never kept by a
// cache or the back button, and never sniffed into another type.
[[nodiscard]] Response liveAnswer(std::string_view contentType, std::string body);

// `status` with `message` and a line feed as plain text that browsers must not sniff.
[[nodiscard]] Response errorAnswer(beast_http::status status, std::string_view message);

}  // namespace wirelamp::http
