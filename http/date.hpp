// The Date header's value, formatted at most once a second per thread.
#pragma once

#include <string_view>

namespace wirelamp::http {

// "Tue, 15 Dec 2026 05:18:41 GMT"; valid until the calling thread's next call.
[[nodiscard]] std::string_view httpDate();

}  // namespace wirelamp::http
