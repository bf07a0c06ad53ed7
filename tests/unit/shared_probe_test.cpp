// A probe shared across threads: one run at a time, and each caller answered by a run that started after it asked.
#include "tunnel/shared_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wirelamp::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SharedProbeTest, CallersOnEveryThreadShareRunsThatStartedAfterThemOneAtATime) {
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> lastFinished{-1};  // which run ended last: callers resume long before the next ends
    SharedProbe shared([&]() -> asio::awaitable<TunnelState> {
        const int run = started++;
        mostRunning = std::max(mostRunning.load(), ++running);
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        --running;
        lastFinished = run;
        co_return TunnelState::up;
    });

    constexpr int callers = 60;
    std::vector<int> askedAfter(callers, -1);  // runs started before the caller asked
    std::vector<int> answeredBy(callers, -2);
    asio::io_context contexts[2];
    for (int i = 0; i < callers; ++i) {
        asio::co_spawn(contexts[i % 2], [&, i]() -> asio::awaitable<void> {
            asio::steady_timer spread(co_await asio::this_coro::executor, std::chrono::milliseconds(i * 2));
            co_await spread.async_wait(asio::as_tuple(asio::use_awaitable));
            askedAfter[i] = started;
            EXPECT_EQ(co_await shared.result(), TunnelState::up);
            answeredBy[i] = lastFinished;
        }, asio::detached);
    }
    std::jthread other([&contexts] { contexts[1].run(); });
    contexts[0].run();
    other.join();

    EXPECT_EQ(mostRunning, 1);
    EXPECT_LT(started, callers / 2) << "callers that came during a run should share the next one";
    for (int i = 0; i < callers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(answeredBy[i], askedAfter[i]) << "answered by a run that had started before it asked";
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
