// The toggle endpoint: a POST brings the tunnel to the state it asks for (or flips it), then back to the page.
#include "web/toggle.hpp"

#include "base/host_name.hpp"
#include "http/answers.hpp"
#include "http/target.hpp"
#include "web/local_name.hpp"
#include "web/press.hpp"
#include "web/same_origin.hpp"
#include "web/state.hpp"

namespace wirelamp::web {
namespace {

std::string overtakenMessage(tunnel::Asked by) {
    switch (by) {
    case tunnel::Asked::up: return "not done: a later press asked for the tunnel up";
    case tunnel::Asked::down: return "not done: a later press asked for the tunnel down";
    case tunnel::Asked::flip: break;
    }
    return "not done: a later press asked to switch the tunnel";
}

http::Response busy(std::string_view why) {
    http::Response answer = http::errorAnswer(http::beast_http::status::service_unavailable, why);
    answer.set(http::beast_http::field::retry_after, "5");
    return answer;
}

// A press of the device's while it waits for its switch or the switch runs.
class PressTaken {
public:
    explicit PressTaken(const http::Devices::Hold& from) : from_(from) {}
    ~PressTaken() { from_.devices().releasePress(from_.share()); }
    PressTaken(const PressTaken&) = delete;
    PressTaken& operator=(const PressTaken&) = delete;

private:
    const http::Devices::Hold& from_;
};

}  // namespace

boost::asio::awaitable<http::Response> handleToggle(const http::Request& request, const http::Devices::Hold& from) {
    using http::beast_http::field;
    using http::beast_http::status;
    // Compared as sent: "post" is not POST.
    if (request.method_string() == "POST") {
        // Any page on the web can make a visitor's browser post here; only the page's own button may switch.
        if (!sameOrigin(request)) co_return http::errorAnswer(status::forbidden, "cross-origin request refused");
        // DNS rebinding: a site can point its own name here and post as its own origin. Only a
        // browser is fooled that way, so scripts that send neither header may use any name.
        const bool fromBrowser = request.count(field::origin) != 0 || request.count(field::sec_fetch_site) != 0;
        if (fromBrowser && !isLocalName(request[field::host], base::hostName()))
            co_return http::errorAnswer(status::forbidden,
                                        "host name refused: to switch, open this page by the host's IP address or "
                                        "local name, such as http://192.168.1.2/ or http://myhost/");
        const auto target = http::parseTarget(request.target());
        const auto asked =
            askedState(target ? target->query : std::nullopt, request[field::content_type], request.body());
        if (!asked) co_return http::errorAnswer(asked.error().status, asked.error().message);
        // One device's flood of presses must not hold the others' turns.
        if (!from.devices().takePress(from.share())) {
            http::logRefused(from.share().device, from.devices().caps.presses, "presses waiting");
            co_return busy("busy: this device has too many presses waiting; try again shortly");
        }
        const PressTaken taken{from};
        const tunnel::PressResult result = co_await tunnel::pressFor(*asked);
        if (const auto* failure = std::get_if<tunnel::ToolFailure>(&result))
            co_return http::errorAnswer(status::internal_server_error, tunnel::describe(*failure));
        if (const auto* overtaken = std::get_if<tunnel::Overtaken>(&result))
            co_return http::errorAnswer(status::conflict, overtakenMessage(overtaken->by));
        if (std::holds_alternative<tunnel::Busy>(result))
            co_return busy("busy: another switch is still running; try again shortly");
        if (asksForJson(request[field::accept])) co_return co_await stateAnswer();
    }
    co_return http::redirectAnswer(request, status::see_other, "/");
}

}  // namespace wirelamp::web
