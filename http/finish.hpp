// The one place every answer is completed before it is sent.
#pragma once

#include "http/message.hpp"

namespace wirelamp::http {

// Sets the version and keep-alive from the request (closing when `keepOpen` is false), the
// Date, and the framing; a HEAD keeps GET's headers, Content-Length included, but no body.
void finish(const Request& request, Response& response, bool keepOpen);

}  // namespace wirelamp::http
