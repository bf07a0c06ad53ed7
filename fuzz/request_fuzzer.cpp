// Raw bytes through the whole request path: parser, framing checks, dispatch, handlers, the answer's bytes.
#include "http/answers.hpp"
#include "http/finish.hpp"
#include "http/framing.hpp"
#include "http/router.hpp"
#include "http/wire.hpp"
#include "web/page.hpp"
#include "web/toggle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
using namespace wirelamp;
namespace beast_http = http::beast_http;

boost::asio::awaitable<void> answer(const http::Request& request, http::Response& response, bool& keepOpen) {
    static const http::Routes routes{{"/", web::handleStatus}, {"/toggle", web::handleToggle}};
    keepOpen = co_await http::dispatch(routes, request, response);
}

// A header value that could end the header early or smuggle in another one.
bool unsafeInHeader(std::string_view value) {
    for (const unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty PATH is the stand-in tunnel: both tools are not found, so no child ever starts and
    // the probe reads as down, the switch as failed.
    ::setenv("PATH", "", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    beast_http::request_parser<http::DiscardBody> parser;
    parser.header_limit(1 << 20);
    parser.body_limit(64 << 10);
    parser.eager(true);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(data, size), error);
    if (!parser.is_header_done()) return 0;

    const http::Request& request = parser.get();
    http::Response response;
    bool keepOpen = false;
    if (const auto problem = http::framingProblem(request)) {
        http::errorAnswer(response, *problem, beast_http::obsolete_reason(*problem));
    } else {
        boost::asio::io_context io;
        boost::asio::co_spawn(io, answer(request, response, keepOpen), boost::asio::detached);
        io.run();
    }
    http::finish(request, response, keepOpen);
    std::string head;
    http::appendHead(response, head);

    for (const auto& field : response)
        if (unsafeInHeader(field.value())) std::abort();
    if (request.method() != beast_http::verb::head &&
        response[beast_http::field::content_length] != std::to_string(response.body().size()))
        std::abort();
    return 0;
}
