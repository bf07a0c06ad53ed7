// Raw bytes through the request path the server takes: the parser held to its limits, the framing
// check, then respond() with the service's own routes, and the answer's bytes.
#include "http/framing.hpp"
#include "http/limits.hpp"
#include "http/refusal.hpp"
#include "http/respond.hpp"
#include "http/wire.hpp"
#include "web/routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

namespace {
using namespace wirelamp;
namespace beast_http = http::beast_http;

// Puts `input` to the parser until it holds the head, or the whole request, as the server's reads
// do; what it did not take stays in `input`. need_more when the input ends first.
boost::system::error_code feed(http::RequestParser& parser, std::string_view& input, bool wholeRequest) {
    parser.eager(wholeRequest);
    boost::system::error_code error;
    while (!error && !(wholeRequest ? parser.is_done() : parser.is_header_done())) {
        const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), error);
        if (used == 0 && !error) error = beast_http::error::need_more;
        input.remove_prefix(used);
    }
    return error;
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
    static const http::Routes routes = web::routes();
    static const http::Limits limits;
    http::RequestParser parser;
    http::limitHead(parser, limits);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    boost::system::error_code verdict = feed(parser, input, false);
    if (!verdict) verdict = http::framingProblem(parser.get());
    if (!verdict && !parser.is_done()) verdict = http::limitBody(parser, limits);
    if (!verdict) verdict = feed(parser, input, true);
    // The server would wait for more, or see the client gone: nothing to answer yet.
    if (!http::deservesAnswer(verdict)) return 0;

    static http::Devices devices(http::DeviceCaps{});
    const auto from = devices.admit(http::DeviceKey{});
    http::Response answer;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, http::respond(routes, parser, verdict, input, *from),
                          [&answer](std::exception_ptr escaped, http::Response response) {
                              if (escaped) std::rethrow_exception(escaped);
                              answer = std::move(response);
                          });
    io.run();
    std::string head;
    http::appendHead(answer, head);

    for (const auto& field : answer)
        if (unsafeInHeader(field.value())) std::abort();
    const bool headRequest = parser.is_header_done() && parser.get().method() == beast_http::verb::head;
    if (!headRequest && answer[beast_http::field::content_length] != std::to_string(answer.body().size()))
        std::abort();
    return 0;
}
