// The tunnel's state for scripts: what the page shows, as JSON.
#include "web/state.hpp"

#include "http/answers.hpp"

#include <chrono>
#include <variant>

namespace wirelamp::web {

std::string stateJson(const tunnel::TunnelReading& reading) {
    const bool up = reading.state == tunnel::TunnelState::up;
    const auto* age = std::get_if<std::chrono::seconds>(&reading.handshake);
    return std::string(R"({"up":)") + (up ? "true" : "false") + R"(,"handshake":)" +
           (up && age ? std::to_string(age->count()) : "null") + "}\n";
}

boost::asio::awaitable<http::Response> handleState(const http::Request& request, const http::Devices::Hold&) {
    using http::beast_http::field;
    using http::beast_http::verb;
    if (request.method() != verb::get && request.method() != verb::head) {
        http::Response refused = http::errorAnswer(http::beast_http::status::method_not_allowed,
                                                   "method not allowed: the state is read with GET");
        refused.set(field::allow, "GET, HEAD");
        co_return refused;
    }
    const tunnel::TunnelReading reading = co_await tunnel::readTunnel();
    http::Response response;
    response.result(http::beast_http::status::ok);
    response.set(field::content_type, "application/json");
    // A state kept by a cache would speak for a tunnel that has moved on.
    response.set(field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = stateJson(reading);
    co_return response;
}

}  // namespace wirelamp::web
