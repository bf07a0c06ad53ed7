// The server run inside the test's own process, for tests that need short limits or a seam.
#include "support/in_process.hpp"

#include "http/answers.hpp"
#include "support/client.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace wirelamp::testing {

boost::asio::awaitable<http::Response> answerAtOnce(const http::Request&, const http::Devices::Hold&) {
    co_return http::errorAnswer(http::beast_http::status::ok, "at once");
}

std::jthread serveInProcess(const http::Routes& routes, const http::Limits& limits) {
    using namespace std::chrono_literals;
    std::jthread server([&routes, limits](std::stop_token stop) {
        const auto served = http::serve(":80", routes, limits, 2, {}, stop);
        EXPECT_TRUE(served) << served.error();
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!canConnect() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return server;
}

}  // namespace wirelamp::testing
