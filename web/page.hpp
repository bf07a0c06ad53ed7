// The status page: its text for either tunnel state, prepared once, and the handler that serves it.
#pragma once

#include "http/message.hpp"

#include <string>

namespace wirelamp::web {

struct PageData {
    bool Up = false;
};

// The whole document for one tunnel state.
[[nodiscard]] std::string page(PageData data);

// Both renderings of the page, made once and only read afterwards.
struct PreparedPage {
    std::string up;
    std::string down;
};

// Prepared on the first call, which start-up makes before any request can arrive.
[[nodiscard]] const PreparedPage& tmpl();

// Probes the tunnel and answers with the page for what it found, whatever the request.
[[nodiscard]] boost::asio::awaitable<http::Response> handleStatus(const http::Request& request,
                                                                  const http::Devices::Hold& from);

}  // namespace wirelamp::web
