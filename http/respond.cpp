// From what was read of one request to its finished answer: the one path between reading and writing.
#include "http/respond.hpp"

#include "http/answers.hpp"
#include "http/finish.hpp"
#include "http/refusal.hpp"

#include <boost/beast/http/error.hpp>

namespace wirelamp::http {
namespace {

// What a refusal of a head that never parsed is answered as.
const Request& unparsedRequest() {
    static const Request request = [] {
        Request fallback;
        fallback.version(11);
        return fallback;
    }();
    return request;
}

boost::asio::awaitable<Response> refuse(const Request& request, beast_http::status status) {
    Response response = errorAnswer(status, beast_http::obsolete_reason(status));
    finish(request, response, false);
    co_return response;
}

}  // namespace

// Not a coroutine itself: a request served hands back the router's own awaitable, so serving costs
// no frame of its own.
boost::asio::awaitable<Response> respond(const Routes& routes, RequestParser& parser,
                                         const boost::system::error_code& verdict, std::string_view unparsed,
                                         const Devices::Hold& from) {
    if (!verdict) return dispatch(routes, parser.get(), from, true);
    if (verdict == beast_http::error::body_limit) {
        parser.get().body().cut = true;  // a handler must not take what it kept for the whole body
        return dispatch(routes, parser.get(), from, false);
    }
    return refuse(parser.is_header_done() ? parser.get() : unparsedRequest(), refusalFor(verdict, unparsed));
}

}  // namespace wirelamp::http
