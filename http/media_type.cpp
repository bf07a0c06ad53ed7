// The media type a Content-Type value or one Accept range names, as compared: no parameters, no blanks.
#include "http/media_type.hpp"

namespace wirelamp::http {

std::string_view mediaType(std::string_view value) {
    const std::string_view type = value.substr(0, value.find(';'));
    const std::size_t start = type.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return type.substr(start, type.find_last_not_of(" \t") + 1 - start);
}

}  // namespace wirelamp::http
