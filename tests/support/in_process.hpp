// The server run inside the test's own process, for tests that need short limits or a seam.
#pragma once

#include "http/server.hpp"

#include <thread>

namespace wirelamp::testing {

// Answers 200 "at once" and runs no tool: the plainest route there is.
[[nodiscard]] boost::asio::awaitable<http::Response> answerAtOnce(const http::Request&, const http::Devices::Hold&);

// Serves `routes` (which must outlive it) on :80 with two threads, returning once connections are
// accepted; serving stops, and the thread is joined, when the returned thread is destroyed.
[[nodiscard]] std::jthread serveInProcess(const http::Routes& routes, const http::Limits& limits);

}  // namespace wirelamp::testing
