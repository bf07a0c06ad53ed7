// What a client may send and how long it may take, and a request parser held to those limits.
#include "http/limits.hpp"

#include <boost/beast/http/error.hpp>

namespace wirelamp::http {

void limitHead(RequestParser& parser, const Limits& limits) {
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    parser.body_limit(boost::none);
}

boost::system::error_code limitBody(RequestParser& parser, const Limits& limits) {
    if (parser.content_length() > limits.bodyBytes) return beast_http::error::body_limit;
    parser.body_limit(limits.bodyBytes);
    return {};
}

}  // namespace wirelamp::http
