// Pure decisions on why reading a request stopped: whether anyone is left to answer, and with what status.
#pragma once

#include "http/message.hpp"

#include <boost/system/error_code.hpp>

#include <string_view>

namespace wirelamp::http {

// False when the client left, went quiet or its socket failed: nothing is sent, the connection
// just closes. True for a request read whole (no error) and for every refusal of what it sent.
[[nodiscard]] bool deservesAnswer(const boost::system::error_code& verdict);

// The status to refuse a request with after `verdict`, a parser error or a framing problem.
// `unparsed` is the input the parser did not take: after a refused head, it starts with the
// request line, whose version decides between 505 and 400.
[[nodiscard]] beast_http::status refusalFor(const boost::system::error_code& verdict, std::string_view unparsed);

}  // namespace wirelamp::http
