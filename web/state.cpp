// The tunnel's state for scripts: what the page shows, as JSON.
#include "web/state.hpp"

#include "http/answers.hpp"
#include "http/media_type.hpp"

#include <boost/beast/core/string.hpp>

#include <chrono>
#include <variant>

namespace wirelamp::web {

// Answers scripts with the tunnel's state as JSON, both on its own route and after a press whose
// Accept header asks for it. Both go through stateAnswer, which takes a reading from the probe and
// formats it here, so the two bodies have one shape. An unknown state prints as false, just like
// down.
std::string stateJson(const tunnel::TunnelReading& reading) {
    const bool up = reading.state == tunnel::TunnelState::up;
    // Null for the alternatives that hold no age, so "no handshake yet" and "unread" both print as
    // null.
    const auto* age = std::get_if<std::chrono::seconds>(&reading.handshake);
    return std::string(R"({"up":)") + (up ? "true" : "false") + R"(,"handshake":)" +
           (up && age ? std::to_string(age->count()) : "null") + "}\n";
}

bool asksForJson(std::string_view accept) {
    bool json = false;
    bool html = false;
    while (!accept.empty()) {
        const std::size_t comma = accept.find(',');
        const std::string_view range = http::mediaType(accept.substr(0, comma));
        // Without a comma the rest is dropped whole: npos + 1 wraps to 0, which would remove
        // nothing and loop forever.
        accept.remove_prefix(comma == std::string_view::npos ? accept.size() : comma + 1);
        json = json || boost::beast::iequals(range, "application/json");
        html = html || boost::beast::iequals(range, "text/html");
    }
    return json && !html;
}

boost::asio::awaitable<http::Response> stateAnswer() {
    const tunnel::TunnelReading reading = co_await tunnel::readTunnel();
    co_return http::liveAnswer("application/json", stateJson(reading));
}

boost::asio::awaitable<http::Response> handleState(const http::Request& request, const http::Devices::Hold&) {
    using http::beast_http::verb;
    if (request.method() != verb::get && request.method() != verb::head) {
        http::Response refused = http::errorAnswer(http::beast_http::status::method_not_allowed,
                                                   "method not allowed: the state is read with GET");
        refused.set(http::beast_http::field::allow, "GET, HEAD");
        co_return refused;
    }
    co_return co_await stateAnswer();
}

}  // namespace wirelamp::web
