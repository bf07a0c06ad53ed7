// How the server lets go of a connection it refuses: it ends its side at once, reads and drops what
// still comes for a moment, then closes its socket and gives the device's place back. Run in-process,
// with a cap of a few connections, so that one place kept would show.
#include "http/server.hpp"
#include "support/in_process.hpp"
#include "support/raw_client.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const boost::asio::ip::address device = boost::asio::ip::make_address("127.0.0.2");
constexpr std::size_t cap = 4;
// How long the server reads and drops what a refused client still sends (http/worker.hpp).
constexpr auto drainLimit = 500ms;

class ClosingTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) return;
        static const http::Routes routes{{"/", answerAtOnce}};
        server = serveInProcess(routes, {.headerBytes = 16 << 10, .devices = {.connections = cap}, .bodyBytes = 1 << 10});
    }
    std::jthread server;  // stopped and joined when the test ends
};

// How many of `cap` connections from the device, open at once, are answered.
std::size_t servedAtOnce() {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < cap; ++i) clients.push_back(std::make_unique<RawClient>(device));
    std::size_t served = 0;
    for (auto& client : clients) {
        client->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
        if (client->receive(2s, "at once\n").starts_with("HTTP/1.1 200 ")) ++served;
    }
    return served;
}

TEST_F(ClosingTest, ARefusedConnectionIsClosedAndItsPlaceGivenBack) {
    const struct {
        std::string_view name;
        std::string sent;
        std::string_view answer;  // how the answer starts; empty: none
        bool overCap = false;     // refused at its device's cap, before anything is read
    } refusals[] = {
        {"malformed", "BAD\r\n\r\n", "HTTP/1.1 400 "},
        {"head over the limit", "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(20 << 10, 'x') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"body over the limit",
         "PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 65536\r\n\r\n" + std::string(64 << 10, 'x'),
         "HTTP/1.1 200 "},
        {"over the device's cap", "", "", true},
    };
    for (const auto& refusal : refusals) {
        for (const bool clientCloses : {false, true}) {
            SCOPED_TRACE(std::string(refusal.name) + (clientCloses ? ", then the client closes" : ", the client holds on"));
            std::vector<std::unique_ptr<RawClient>> holders;
            // Each answered first, so that the server has surely counted it before the one over the cap comes.
            for (std::size_t i = 0; refusal.overCap && i < cap; ++i) {
                holders.push_back(std::make_unique<RawClient>(device));
                holders.back()->send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
                ASSERT_TRUE(holders.back()->receive(scaled(2s), "at once\n").starts_with("HTTP/1.1 200 "));
            }
            auto refused = std::make_unique<RawClient>(device);
            const auto sent = Clock::now();
            refused->send(refusal.sent);
            const std::string answer = refused->receive(scaled(2s));
            const auto ended = Clock::now() - sent;
            EXPECT_TRUE(answer.starts_with(refusal.answer) && answer.empty() == refusal.answer.empty())
                << answer.substr(0, 40);
            // The answer is all there is: the end of stream follows it, long before the socket goes.
            EXPECT_TRUE(refused->closedByServer(0ms)) << "no end of stream";
            EXPECT_LT(ended, scaled(200ms));

            if (clientCloses) {
                refused.reset();
            } else {
                EXPECT_TRUE(refused->releasedByServer(scaled(drainLimit + 300ms))) << "still held";
                // Closed with the client's bytes unread, the socket would reset and could lose the answer.
                if (!refusal.overCap) {
                    EXPECT_GE(Clock::now() - sent, drainLimit) << "closed without draining";
                }
            }
            holders.clear();
            std::this_thread::sleep_for(scaled(50ms));  // the server sees the holders go
            EXPECT_EQ(servedAtOnce(), cap) << "the refused connection's place was kept";
        }
    }
}

}  // namespace
}  // namespace wirelamp::testing
