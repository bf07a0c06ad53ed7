// Whether a request comes from the page itself rather than from a page on another site.
#pragma once

#include "http/message.hpp"

namespace wirelamp::web {

// False when the browser says the request was made by another site: Sec-Fetch-Site other
// than "same-origin" or "none", or else an Origin whose host and port differ from Host.
// Requests with neither header (scripts, old browsers) pass.
[[nodiscard]] bool sameOrigin(const http::Request& request);

}  // namespace wirelamp::web
