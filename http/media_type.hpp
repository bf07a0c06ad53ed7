// The media type a Content-Type value or one Accept range names, as compared: no parameters, no blanks.
#pragma once

#include <string_view>

namespace wirelamp::http {

// "application/json" of " application/json ; charset=utf-8"; compare it case-insensitively.
[[nodiscard]] std::string_view mediaType(std::string_view value);

}  // namespace wirelamp::http
