// From what was read of one request to its finished answer: the one path between reading and writing.
#pragma once

#include "http/router.hpp"

#include <boost/system/error_code.hpp>

#include <string_view>

namespace wirelamp::http {

// `parser` holds what was read of one request, `verdict` says why reading stopped short (no error
// when the whole request is in) and must deserve an answer (see refusal.hpp), `unparsed` is the
// input the parser did not take, `from` the device that sent it. Refusals close the connection; a
// body over the limit is served, marked cut, then the connection closes, its rest unread. Nothing
// here reads or writes a socket.
[[nodiscard]] boost::asio::awaitable<Response> respond(const Routes& routes, RequestParser& parser,
                                                       const boost::system::error_code& verdict,
                                                       std::string_view unparsed, const Devices::Hold& from);

}  // namespace wirelamp::http
