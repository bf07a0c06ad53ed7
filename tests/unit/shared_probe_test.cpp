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
#include <variant>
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
    SharedProbe shared(
        [&]() -> asio::awaitable<TunnelReading> {
            const int run = started++;
            mostRunning = std::max(mostRunning.load(), ++running);
            asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            --running;
            lastFinished = run;
            co_return TunnelReading{TunnelState::up, std::chrono::seconds(7)};
        },
        10s);

    constexpr int callers = 60;
    std::vector<int> askedAfter(callers, -1);  // runs started before the caller asked
    std::vector<int> answeredBy(callers, -2);
    asio::io_context contexts[2];
    for (int i = 0; i < callers; ++i) {
        asio::co_spawn(contexts[i % 2], [&, i]() -> asio::awaitable<void> {
            asio::steady_timer spread(co_await asio::this_coro::executor, std::chrono::milliseconds(i * 2));
            co_await spread.async_wait(asio::as_tuple(asio::use_awaitable));
            askedAfter[i] = started;
            const TunnelReading reading = co_await shared.result();
            EXPECT_EQ(reading.state, TunnelState::up);
            EXPECT_EQ(std::get<std::chrono::seconds>(reading.handshake), std::chrono::seconds(7));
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

TEST(SharedProbeTest, AProbeThatWillNotEndIsGivenUpOnAtItsDeadlineAndStillCountsAsRunning) {
    // The first probe stands for a `wg show` the kernel keeps after SIGKILL: it ends long after its deadline.
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    SharedProbe shared(
        [&]() -> asio::awaitable<TunnelReading> {
            const bool first = started++ == 0;
            mostRunning = std::max(mostRunning.load(), ++running);
            asio::steady_timer timer(co_await asio::this_coro::executor, first ? 1500ms : 1ms);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            --running;
            co_return TunnelReading{TunnelState::up, NoHandshakeYet{}};
        },
        200ms);

    const struct {
        std::chrono::milliseconds at;
        TunnelState answer;
        std::chrono::milliseconds answeredBy;  // after the test's start
    } callers[] = {
        {0ms, TunnelState::unknown, 700ms},     // its probe's caller, at the deadline
        {50ms, TunnelState::unknown, 700ms},    // waiting for the next probe, which cannot start yet
        {600ms, TunnelState::unknown, 1000ms},  // while the stuck one lives: at once, and no second probe
        {1900ms, TunnelState::up, 2400ms},      // once it has ended: a fresh probe
    };
    asio::io_context io;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& caller : callers)
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            asio::steady_timer wait(co_await asio::this_coro::executor, caller.at);
            co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
            const TunnelReading answer = co_await shared.result();
            SCOPED_TRACE(caller.at.count());
            EXPECT_EQ(answer.state, caller.answer);
            // Given up on, nothing is known of the handshake either.
            EXPECT_EQ(std::holds_alternative<HandshakeUnread>(answer.handshake), caller.answer == TunnelState::unknown);
            EXPECT_LE(std::chrono::steady_clock::now() - start, caller.answeredBy);
        }, asio::detached);
    io.run();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(mostRunning, 1);
}

}  // namespace
}  // namespace wirelamp::tunnel
