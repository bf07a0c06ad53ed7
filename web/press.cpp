// What a press of the button asks for, and bringing the tunnel there.
#include "web/press.hpp"

namespace wirelamp::web {

std::optional<Press> pressFromQuery(std::optional<std::string_view> query) {
    Press press = Press::flip;
    std::string_view rest = query.value_or("");
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) != "to") continue;
        // Two answers to one question: neither is safe to act on.
        if (press != Press::flip) return std::nullopt;
        const std::string_view value = equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
        if (value == "up")
            press = Press::up;
        else if (value == "down")
            press = Press::down;
        else
            return std::nullopt;
    }
    return press;
}

boost::asio::awaitable<tunnel::CommandOutcome> pressButton(Press press, const TunnelTools& tools) {
    const bool upNow = co_await tools.probe();
    const bool wantUp = press == Press::flip ? !upNow : press == Press::up;
    if (wantUp == upNow) co_return tunnel::CommandOutcome{};
    const auto outcome = co_await tools.run(wantUp ? "up" : "down");
    // Two presses for the same state both see it unreached and both switch; the later tool fails
    // on the tunnel the earlier one made. The person still got what they asked for.
    if (!outcome && press != Press::flip && co_await tools.probe() == wantUp) co_return tunnel::CommandOutcome{};
    co_return outcome;
}

}  // namespace wirelamp::web
