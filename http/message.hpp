// The request and response types every handler sees.
#pragma once

#include "http/discard_body.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>

namespace wirelamp::http {

namespace beast_http = boost::beast::http;

// Handlers read the head only: the frame has already consumed and discarded any body.
using Request = beast_http::request<DiscardBody>;
using Response = beast_http::response<beast_http::string_body>;
using RequestParser = beast_http::request_parser<DiscardBody>;

// Returns everything it has to say as the answer; the frame finishes and sends it.
using Handler = std::function<boost::asio::awaitable<Response>(const Request&)>;

}  // namespace wirelamp::http
