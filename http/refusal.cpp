// Pure decisions on why reading a request stopped: whether anyone is left to answer, and with what status.
#include "http/refusal.hpp"

#include "http/framing.hpp"

#include <boost/beast/http/error.hpp>

#include <cctype>

namespace wirelamp::http {
namespace {

// A request line that ends in CRLF and whose last word is "HTTP/" DIGIT "." DIGIT: a request
// that is well formed but for a version this server does not speak.
bool namesAnotherVersion(std::string_view unparsed) {
    const std::size_t end = unparsed.find("\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view line = unparsed.substr(0, end);
    if (line.find('\n') != std::string_view::npos) return false;
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) return false;
    const std::string_view version = line.substr(space + 1);
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return version.size() == 8 && version.starts_with("HTTP/") && isDigit(version[5]) && version[6] == '.' &&
           isDigit(version[7]);
}

}  // namespace

bool deservesAnswer(const boost::system::error_code& verdict) {
    if (!verdict || verdict.category() == framingCategory()) return true;
    return verdict.category() == beast_http::make_error_code(beast_http::error::bad_target).category() &&
           verdict != beast_http::error::end_of_stream && verdict != beast_http::error::partial_message &&
           verdict != beast_http::error::need_more;
}

beast_http::status refusalFor(const boost::system::error_code& verdict, std::string_view unparsed) {
    using beast_http::status;
    if (verdict == FramingError::unsupportedCoding) return status::not_implemented;
    if (verdict == beast_http::error::header_limit) return status::request_header_fields_too_large;
    if (verdict == beast_http::error::bad_version && namesAnotherVersion(unparsed))
        return status::http_version_not_supported;
    return status::bad_request;
}

}  // namespace wirelamp::http
