// The frame's time limits, run in-process with short ones: clients are cut off, handlers never are.
#include "http/answers.hpp"
#include "http/server.hpp"
#include "support/client.hpp"
#include "support/in_process.hpp"
#include "support/service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace wirelamp::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr auto limit = 500ms;

// Waits twice the client limit, as a handler waiting on a slow tool would.
boost::asio::awaitable<http::Response> answerSlowly(const http::Request&, const http::Devices::Hold&) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 2 * limit);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return http::errorAnswer(http::beast_http::status::ok, "slowly");
}

class LimitsTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) return;
        static const http::Routes routes{{"/", answerAtOnce}, {"/slow", answerSlowly}};
        server = serveInProcess(routes, {.clientTimeout = limit});
    }
    std::jthread server;  // stopped and joined when the test ends
};

// How long after `opened` the server closed the connection, or nullopt if it stayed open.
std::optional<Clock::duration> closedAfter(Connection& connection, Clock::time_point opened) {
    if (!connection.closedByServer(4 * limit)) return std::nullopt;
    return Clock::now() - opened;
}

TEST_F(LimitsTest, ClientsThatStallAreCutOffAtTheLimit) {
    const struct {
        std::string_view name;
        std::vector<std::string> sends;  // a fifth of the limit apart, the first `answers` each answered
        int answers;
    } cases[] = {
        {"silent", {}, 0},
        {"head never finished", {"GET / HTTP/1.1\r\n", "Host: a\r\n", "X: 1\r\n", "X: 2\r\n", "X: 3\r\n",
                                 "X: 4\r\n", "X: 5\r\n", "X: 6\r\n"}, 0},
        {"body never finished", {"PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"}, 0},
        {"idle after an answer", {requestText("GET", "/")}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        const auto opened = Clock::now();
        for (int i = 0; i < c.answers; ++i) {
            connection.send(c.sends[static_cast<std::size_t>(i)]);
            EXPECT_EQ(connection.read().result_int(), 200);
        }
        // Trickling bytes must not win more time: the limit runs from the open or the last
        // answer, not from the last byte.
        std::jthread trickle([&connection, &c] {
            for (std::size_t i = static_cast<std::size_t>(c.answers); i < c.sends.size(); ++i) {
                try {
                    connection.send(c.sends[i]);
                } catch (const std::exception&) {
                    return;  // already closed
                }
                std::this_thread::sleep_for(limit / 5);
            }
        });
        const auto closed = closedAfter(connection, opened);
        ASSERT_TRUE(closed.has_value());
        EXPECT_GE(*closed, limit - 50ms);
        EXPECT_LT(*closed, 4 * limit);  // a loaded machine may be late; trickling would keep it open for ever
    }
}

TEST_F(LimitsTest, AHandlerMayTakeLongerThanTheLimit) {
    Connection connection;
    connection.send(requestText("GET", "/slow"));
    const Reply reply = connection.read();
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply.body(), "slowly\n");
    // The limit starts again after the answer: the connection is still there to use.
    connection.send(requestText("GET", "/"));
    EXPECT_EQ(connection.read().body(), "at once\n");
}

}  // namespace
}  // namespace wirelamp::testing
