// Checks on a request head that the parser lets through but that leave its framing in doubt.
#include "http/framing.hpp"

#include <boost/beast/core/string.hpp>

#include <string>

namespace wirelamp::http {
namespace {

class FramingCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "wirelamp.framing"; }
    std::string message(int value) const override {
        return value == static_cast<int>(FramingError::unsupportedCoding) ? "unsupported transfer coding"
                                                                           : "ambiguous framing";
    }
};

}  // namespace

const boost::system::error_category& framingCategory() {
    static const FramingCategory category;
    return category;
}

boost::system::error_code make_error_code(FramingError error) {
    return {static_cast<int>(error), framingCategory()};
}

boost::system::error_code framingProblem(const Request& request) {
    using beast_http::field;
    const unsigned version = request.version();
    const std::size_t hosts = request.count(field::host);
    if (hosts > 1 || (version == 11 && hosts == 0)) return FramingError::ambiguous;

    // Only plain "chunked" is framed the way both this server and any proxy in front read it;
    // anything else could let a second request hide inside the body.
    if (const std::size_t encodings = request.count(field::transfer_encoding)) {
        if (version == 10 || request.count(field::content_length)) return FramingError::ambiguous;
        if (encodings > 1 || !boost::beast::iequals(request[field::transfer_encoding], "chunked"))
            return FramingError::unsupportedCoding;
    }
    return {};
}

}  // namespace wirelamp::http
