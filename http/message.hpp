// The request and response types every handler sees.
#pragma once

#include "http/capped_body.hpp"
#include "http/devices.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>

namespace wirelamp::http {

namespace beast_http = boost::beast::http;

// Handlers read the head and at most a short body: the frame has consumed the rest.
using Request = beast_http::request<CappedBody>;
using Response = beast_http::response<beast_http::string_body>;
using RequestParser = beast_http::request_parser<CappedBody>;

// Returns everything it has to say as the answer; the frame finishes and sends it. `from` is the
// sending device's place in the server, whose share a handler may charge.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&, const Devices::Hold& from)>;

}  // namespace wirelamp::http
