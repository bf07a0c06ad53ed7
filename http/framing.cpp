// Checks on a request head that the parser lets through but that leave its framing in doubt.
#include "http/framing.hpp"

#include <boost/beast/core/string.hpp>

namespace wirelamp::http {

std::optional<beast_http::status> framingProblem(const Request& request) {
    using beast_http::field;
    using beast_http::status;
    const unsigned version = request.version();
    const std::size_t hosts = request.count(field::host);
    if (hosts > 1 || (version == 11 && hosts == 0)) return status::bad_request;

    // Only plain "chunked" is framed the way both this server and any proxy in front read it;
    // anything else could let a second request hide inside the body.
    if (const std::size_t encodings = request.count(field::transfer_encoding)) {
        if (version == 10 || request.count(field::content_length)) return status::bad_request;
        if (encodings > 1 || !boost::beast::iequals(request[field::transfer_encoding], "chunked"))
            return status::not_implemented;
    }
    return std::nullopt;
}

}  // namespace wirelamp::http
