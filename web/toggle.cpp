// The toggle endpoint: a POST switches the tunnel to the other state, then back to the page.
#include "web/toggle.hpp"

#include "http/answers.hpp"
#include "tunnel/wireguard.hpp"
#include "web/same_origin.hpp"

namespace wirelamp::web {

boost::asio::awaitable<http::Response> handleToggle(const http::Request& request) {
    using http::beast_http::status;
    // Compared as sent: "post" is not POST.
    if (request.method_string() == "POST") {
        // Any page on the web can make a visitor's browser post here; only the page's own button may switch.
        if (!sameOrigin(request)) co_return http::errorAnswer(status::forbidden, "cross-origin request refused");
        const bool up = co_await tunnel::vpnUp();
        const auto outcome = co_await tunnel::wgQuick(up ? "down" : "up");
        if (!outcome) co_return http::errorAnswer(status::internal_server_error, tunnel::describe(outcome.error()));
    }
    co_return http::redirectAnswer(request, status::see_other, "/");
}

}  // namespace wirelamp::web
