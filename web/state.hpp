// The tunnel's state for scripts: what the page shows, as JSON.
#pragma once

#include "http/message.hpp"
#include "tunnel/wireguard.hpp"

#include <string>
#include <string_view>

namespace wirelamp::web {

// {"up":true,"handshake":42}: the state as the page shows it, and whole seconds since the
// provider's newest handshake, null while down, before the first one or when it could not be read.
[[nodiscard]] std::string stateJson(const tunnel::TunnelReading& reading);

// An Accept header that names application/json and not text/html: a script that wants the state
// as the answer to its press, such as Home Assistant's REST switch, which counts only a 2xx as
// done and follows no redirect. Browsers and curl (*/*) never send it so. Quality values are not
// weighed: a range is named or not.
[[nodiscard]] bool asksForJson(std::string_view accept);

// 200 with the JSON above from the shared probe, never cached and with no header that would let
// another site's page read it.
[[nodiscard]] boost::asio::awaitable<http::Response> stateAnswer();

// GET and HEAD: stateAnswer(). Other methods: 405.
[[nodiscard]] boost::asio::awaitable<http::Response> handleState(const http::Request& request,
                                                                 const http::Devices::Hold& from);

}  // namespace wirelamp::web
