// One connection from accept to close: read a request, answer it, and again while the client keeps it open.
#pragma once

#include "http/deadlines.hpp"
#include "http/limits.hpp"
#include "http/router.hpp"
#include "http/worker.hpp"

#include <boost/asio/awaitable.hpp>

namespace wirelamp::http {

// Serves `socket`, a connection of the device `from` holds a place in, on `worker`, whose thread
// alone runs it, until either side ends the connection.
[[nodiscard]] boost::asio::awaitable<void> session(Socket socket, Devices::Hold from, Worker& worker,
                                                  const Routes& routes, const Limits& limits);

}  // namespace wirelamp::http
