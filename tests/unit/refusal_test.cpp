// Why reading a request stopped: who gets an answer, and which status refuses what a client sent.
#include "http/framing.hpp"
#include "http/refusal.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

using beast_http::error;
using beast_http::status;

// Checks the two decisions taken once reading a request has ended with an error code:
// deservesAnswer says whether to reply at all, and refusalFor picks the status for the reply. Both
// work from the code; refusalFor also gets the bytes left unparsed, because the code alone cannot
// tell another HTTP version from plain garbage.
TEST(Refusal, AnswersWhatTheClientSentAndNotAClientThatLeft) {
    const struct {
        std::string_view name;
        // Beast's errors, Asio's and the project's own FramingError all convert to this one type,
        // and the empty braces give the code for success.
        boost::system::error_code verdict;
        bool answered;
    } cases[] = {
        {"read whole", {}, true},
        {"bad method", error::bad_method, true},
        {"header too large", error::header_limit, true},
        {"body too large", error::body_limit, true},
        {"bad chunk", error::bad_chunk, true},
        {"ambiguous framing", FramingError::ambiguous, true},
        {"closed between requests", error::end_of_stream, false},
        {"closed mid-request", error::partial_message, false},
        {"input ended", error::need_more, false},
        {"timed out", boost::beast::error::timeout, false},
        {"reset", boost::asio::error::connection_reset, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deservesAnswer(c.verdict), c.answered);
    }
}

// The parser's bad_version covers any first line whose version it cannot accept. A 505 needs a
// line ended by CRLF whose version is HTTP/ in capitals with one digit on either side of the dot.
// So HTTP/1.2 gets 505, while HTTP/11.0, http/2.0 and HTTP/1.1x get 400.
TEST(Refusal, GivesVersionNotSupportedOnlyToAWellFormedOtherVersion) {
    const struct {
        boost::system::error_code verdict;
        // Matters for bad_version alone. A bare line feed does not end the request line, so an
        // HTTP/2.0 found in a Host header after one must not be taken for the request's version.
        std::string_view unparsed;
        status refusal;
    } cases[] = {
        {error::bad_version, "GET / HTTP/2.0\r\nHost: a\r\n\r\n", status::http_version_not_supported},
        {error::bad_version, "GET / HTTP/1.2\r\nHost: a\r\n\r\n", status::http_version_not_supported},
        {error::bad_version, "GET / HTTP/0.9\r\n\r\n", status::http_version_not_supported},
        {error::bad_version, "NOT A REQUEST\r\n\r\n", status::bad_request},
        {error::bad_version, "GET / HTTP/1.1\nHost: a\n\n", status::bad_request},
        {error::bad_version, "GET / HTTP/1.1\nHost: HTTP/2.0\r\n\r\n", status::bad_request},
        {error::bad_version, "GET / HTTP/1.1x\r\nHost: a\r\n\r\n", status::bad_request},
        {error::bad_version, "GET / HTTP/11.0\r\nHost: a\r\n\r\n", status::bad_request},
        {error::bad_version, "GET / http/2.0\r\nHost: a\r\n\r\n", status::bad_request},
        {error::bad_version, "", status::bad_request},
        {error::header_limit, "GET / HTTP/1.1\r\n", status::request_header_fields_too_large},
        {error::bad_target, "GET /\x01 HTTP/1.1\r\n\r\n", status::bad_request},
        {error::bad_chunk, "zz\r\n", status::bad_request},
        {FramingError::ambiguous, "", status::bad_request},
        {FramingError::unsupportedCoding, "", status::not_implemented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unparsed);
        // For the other codes the verdict decides: too large a header gives 431, an unsupported
        // coding 501, and the remaining ones 400.
        EXPECT_EQ(refusalFor(c.verdict, c.unparsed), c.refusal);
    }
}

}  // namespace
}  // namespace wirelamp::http
