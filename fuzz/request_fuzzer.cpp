// Raw bytes through the request path the server takes: the parser held to its limits, the framing
// check, then respond() with the service's own routes, and the answer's bytes. Each request the
// input holds comes from a client of its own, all served at once, so presses overlap.
#include "stand_in.hpp"
#include "support/private_host.hpp"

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
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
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

// One client's request and its answer, each where the coroutine serving it finds them to the end.
struct Exchange {
    http::RequestParser parser;
    std::optional<http::Devices::Hold> from;
    http::Response answer;
};

// The answer's bytes, and what they must never be.
void checkAnswer(const Exchange& exchange) {
    std::string head;
    http::appendHead(exchange.answer, head);
    for (const auto& field : exchange.answer)
        if (unsafeInHeader(field.value())) std::abort();
    const bool headRequest =
        exchange.parser.is_header_done() && exchange.parser.get().method() == beast_http::verb::head;
    if (!headRequest &&
        exchange.answer[beast_http::field::content_length] != std::to_string(exchange.answer.body().size()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Fuzzing on the host's own /run would contend with a real service's switch.
    if (const std::string whyNot = testing::unshareHost(true); !whyNot.empty()) {
        std::fprintf(stderr, "request_fuzzer: %s; it runs only on a /run of its own\n", whyNot.c_str());
        std::exit(1);
    }
    fuzz::installStandIn();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const http::Routes routes = web::routes();
    static const http::Limits limits;
    static http::Devices devices(http::DeviceCaps{});
    std::string_view input = fuzz::stageStandIn(std::string_view(reinterpret_cast<const char*>(data), size));
    std::deque<Exchange> exchanges;
    boost::asio::io_context io;
    // Whatever follows a whole request is the next client's; one that was refused or cut ends it.
    for (bool more = true; more;) {
        Exchange& exchange = exchanges.emplace_back();
        http::RequestParser& parser = exchange.parser;
        http::limitHead(parser, limits);
        boost::system::error_code verdict = feed(parser, input, false);
        if (!verdict) verdict = http::framingProblem(parser.get());
        if (!verdict && !parser.is_done()) verdict = http::limitBody(parser, limits);
        if (!verdict) verdict = feed(parser, input, true);
        // The server would wait for more, or see the client gone: nothing to answer yet. Nor would
        // it take a connection past the device's cap.
        auto from = http::deservesAnswer(verdict) ? devices.admit(http::DeviceKey{}) : std::nullopt;
        if (!from) {
            exchanges.pop_back();
            break;
        }
        exchange.from.emplace(std::move(*from));
        more = !verdict && !input.empty();
        boost::asio::co_spawn(io, http::respond(routes, parser, verdict, input, *exchange.from),
                              [&exchange](std::exception_ptr escaped, http::Response response) {
                                  if (escaped) std::rethrow_exception(escaped);
                                  exchange.answer = std::move(response);
                              });
    }
    io.run();
    for (const Exchange& exchange : exchanges) checkAnswer(exchange);
    return 0;
}
