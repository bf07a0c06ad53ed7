// The status page: its text for what the probe found, and the handler that serves it.
#pragma once

#include "http/message.hpp"
#include "tunnel/handshake.hpp"

#include <string>

namespace wirelamp::web {

struct PageData {
    bool Up = false;
    // While up, a quiet line says when the provider last answered; it is the only value put into
    // the text, and it is made here of digits and fixed words.
    tunnel::HandshakeAge Handshake;
};

// The whole document.
[[nodiscard]] std::string page(const PageData& data);

// Probes the tunnel and answers with the page for what it found, whatever the request.
[[nodiscard]] boost::asio::awaitable<http::Response> handleStatus(const http::Request& request,
                                                                  const http::Devices::Hold& from);

}  // namespace wirelamp::web
