// The tunnel's state for scripts: what the page shows, as JSON.
#pragma once

#include "http/message.hpp"
#include "tunnel/wireguard.hpp"

#include <string>

namespace wirelamp::web {

// {"up":true,"handshake":42}: the state as the page shows it, and whole seconds since the
// provider's newest handshake, null while down, before the first one or when it could not be read.
[[nodiscard]] std::string stateJson(const tunnel::TunnelReading& reading);

// GET and HEAD: the JSON above from the shared probe, never cached and with no header that would
// let another site's page read it. Other methods: 405.
[[nodiscard]] boost::asio::awaitable<http::Response> handleState(const http::Request& request,
                                                                 const http::Devices::Hold& from);

}  // namespace wirelamp::web
