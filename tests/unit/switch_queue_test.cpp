// One switch at a time: what each of several overlapping presses runs and is answered, as a table.
#include "tunnel/switch_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// An expiry already past ends the wait at once, so zero and negative times work. as_tuple returns
// a wait error as a value, which is dropped here, so a cancelled timer ends the sleep early
// instead of throwing.
asio::awaitable<void> sleepFor(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// One string for any kind of answer, so that a table row can list them side by side. The failure
// is read last, once the other kinds are ruled out, as std::get would throw on them.
std::string said(const PressResult& result) {
    if (std::holds_alternative<Reached>(result)) return "reached";
    if (std::holds_alternative<Busy>(result)) return "busy";
    if (const auto* overtaken = std::get_if<Overtaken>(&result))
        return overtaken->by == Asked::up ? "overtaken by up" : overtaken->by == Asked::down ? "overtaken by down"
                                                                                                 : "overtaken by flip";
    return describe(std::get<ToolFailure>(result));
}

// A tunnel whose `wg-quick` takes `switchTakes` and then ends as `failure` says (the tunnel left as
// it was), or succeeds, or switches and throws at once, as when no memory is left to follow it; the
// probe answers at once, and may lag behind a switch as `wg show` does while wireguard-go exits.
struct Tunnel {
    TunnelState state = TunnelState::down;
    std::optional<ToolFailure> failure;
    bool throwsOnceStarted = false;
    int probeLags = 0;  // after a switch, the probe finds the tunnel where it was this many times more
    // Out-of-date answers the probe still has to give: a successful switch sets this to probeLags,
    // and each probe takes one off until it is 0.
    int lagging = 0;
    std::chrono::milliseconds switchTakes = 100ms;
    Calls calls;
    std::chrono::milliseconds turnHeldFor = 0ms;  // someone else keeps the host's turn this long
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int switching = 0;
    int mostSwitching = 0;

    // The lambdas keep `this`, so the Tunnel must stay at its address and outlive the queue that
    // is given them.
    SwitchQueue::Tools tools() {
        return {
            .probe = [this]() -> asio::awaitable<TunnelState> {
                calls.push_back("wg show");
                // After a switch, state already holds the new value, so a lagging answer is its
                // opposite. With probeLags 2, going from up to down, three probes answer up, up,
                // down.
                if (lagging > 0) {
                    --lagging;
                    co_return state == TunnelState::up ? TunnelState::down : TunnelState::up;
                }
                co_return state;
            },
            .run = [this](bool up) -> asio::awaitable<CommandOutcome> {
                calls.push_back(up ? "wg-quick up" : "wg-quick down");
                // The flag is cleared so that the next switch runs normally. The state changes
                // before the throw: the caller gets an exception although the tunnel has moved.
                if (throwsOnceStarted) {
                    throwsOnceStarted = false;
                    state = up ? TunnelState::up : TunnelState::down;
                    throw std::bad_alloc();
                }
                // The count goes up before the sleep, and the sleep lets other coroutines run, so
                // a second switch overlapping this one would raise the peak to 2.
                mostSwitching = std::max(mostSwitching, ++switching);
                co_await sleepFor(switchTakes);
                --switching;
                // Returning before the assignment below leaves the state as it was, unknown
                // included, and starts no lag.
                if (failure) co_return CommandOutcome{boost::system::in_place_error, *failure};
                state = up ? TunnelState::up : TunnelState::down;
                lagging = probeLags;
                co_return CommandOutcome{};
            },
            .takeTurn = [this](std::chrono::milliseconds limit) -> asio::awaitable<std::optional<HostTurn>> {
                const auto freed = start + turnHeldFor;
                const auto giveUp = std::chrono::steady_clock::now() + limit;
                // Sleeps until the turn is free or the limit is reached, whichever is first.
                // Rounding up matters: cut down to whole milliseconds, the sleep could end just
                // before `freed`, and the check below would refuse a turn that was about to come.
                co_await sleepFor(std::chrono::ceil<std::chrono::milliseconds>(
                    std::min(freed, giveUp) - std::chrono::steady_clock::now()));
                if (std::chrono::steady_clock::now() >= freed) co_return HostTurn(-1);
                co_return std::nullopt;
            },
        };
    }
};

// A press and its arrival, counted from the start of its case. Gaps of 10 ms against a switch of
// 100 ms put the later presses in the middle of the first one's switch.
struct Arrival {
    std::chrono::milliseconds at;
    Asked asked;
};

TEST(SwitchQueueTest, OverlappingPressesRunOneSwitchAtATimeAndTheLastArrivalWins) {
    const ToolFailure exit1 = ExitedWith{1};
    const struct {
        std::string_view name;
        Tunnel tunnel;
        // Counts from each press's own arrival and does not cut short a switch already running.
        // With a limit of 100 ms and a switch of 400 ms, the press at 10 ms is busy near 110 ms,
        // while the first still ends as reached.
        std::chrono::milliseconds waitLimit;
        std::vector<Arrival> presses;
        std::vector<std::string> answers;
        // Order counts, probes included. Up at 0 ms and down at 10 ms give six calls: a probe
        // finds the tunnel down, the switch runs, a probe confirms it, then the waiting press has
        // its own probe, switch and confirming probe. A failed switch has no confirming probe.
        Calls calls;
        TunnelState after;
    } cases[] = {
        {"alone, already there: nothing runs", {.state = TunnelState::up}, 1s, {{0ms, Asked::up}}, {"reached"},
         {"wg show"}, TunnelState::up},
        {"alone: the switch runs", {}, 1s, {{0ms, Asked::up}}, {"reached"}, {"wg show", "wg-quick up", "wg show"},
         TunnelState::up},
        {"the same state together: one switch, both answered by it", {}, 1s, {{0ms, Asked::up}, {10ms, Asked::up}},
         {"reached", "reached"}, {"wg show", "wg-quick up", "wg show"}, TunnelState::up},
        {"the same state together, failing: both get the failure", {.failure = exit1}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::up}}, {"exit status 1", "exit status 1"}, {"wg show", "wg-quick up"},
         TunnelState::down},
        {"a switch that took too long: its presses are told", {.failure = TookTooLong{120}}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::up}},
         {"took too long: stopped after 120 s", "took too long: stopped after 120 s"}, {"wg show", "wg-quick up"},
         TunnelState::down},
        {"opposite states: the later one waits, probes afresh and switches back", {}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::down}}, {"reached", "reached"},
         {"wg show", "wg-quick up", "wg show", "wg show", "wg-quick down", "wg show"}, TunnelState::down},
        {"after a failed switch the waiting press finds its state already there", {.failure = exit1}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::down}}, {"exit status 1", "reached"}, {"wg show", "wg-quick up", "wg show"},
         TunnelState::down},
        {"a press for the running state waits behind another that waits", {}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::down}, {20ms, Asked::down}, {30ms, Asked::up}},
         {"reached", "overtaken by up", "overtaken by up", "reached"}, {"wg show", "wg-quick up", "wg show", "wg show"},
         TunnelState::up},
        {"a later press replaces the waiting one, whose switch never runs", {}, 1s,
         {{0ms, Asked::up}, {10ms, Asked::down}, {20ms, Asked::flip}},
         {"reached", "overtaken by flip", "reached"},
         {"wg show", "wg-quick up", "wg show", "wg show", "wg-quick down", "wg show"},
         TunnelState::down},
        {"flips go one after the other, each from a probe at its turn", {}, 1s,
         {{0ms, Asked::flip}, {10ms, Asked::flip}, {20ms, Asked::flip}}, {"reached", "reached", "reached"},
         {"wg show", "wg-quick up", "wg show", "wg show", "wg-quick down", "wg show"}, TunnelState::down},
        {"a press that waits past the limit is busy and its switch never runs", {.switchTakes = 400ms}, 100ms,
         {{0ms, Asked::up}, {10ms, Asked::down}, {20ms, Asked::down}}, {"reached", "busy", "busy"},
         {"wg show", "wg-quick up", "wg show"}, TunnelState::up},
        {"after a busy press left, a new one runs", {.switchTakes = 400ms}, 100ms,
         {{0ms, Asked::up}, {10ms, Asked::down}, {500ms, Asked::down}}, {"reached", "busy", "reached"},
         {"wg show", "wg-quick up", "wg show", "wg show", "wg-quick down", "wg show"}, TunnelState::down},
        {"unknown: the switch runs, and its failure is the answer", {.state = TunnelState::unknown, .failure = exit1},
         1s, {{0ms, Asked::down}}, {"exit status 1"}, {"wg show", "wg-quick down"}, TunnelState::unknown},
        {"unknown: the switch runs, and its success is the answer", {.state = TunnelState::unknown}, 1s,
         {{0ms, Asked::up}}, {"reached"}, {"wg show", "wg-quick up", "wg show"}, TunnelState::up},
        {"unknown: a flip goes up", {.state = TunnelState::unknown}, 1s, {{0ms, Asked::flip}}, {"reached"},
         {"wg show", "wg-quick up", "wg show"}, TunnelState::up},
        {"someone else keeps the host's turn past the limit: busy, and nothing runs", {.turnHeldFor = 1h}, 100ms,
         {{0ms, Asked::up}, {10ms, Asked::up}}, {"busy", "busy"}, {}, TunnelState::down},
        {"the turn kept past the limit: the waiting job's press is busy within the limit of its own arrival",
         {.turnHeldFor = 1h}, 400ms, {{0ms, Asked::up}, {100ms, Asked::down}}, {"busy", "busy"}, {},
         TunnelState::down},
        {"a press that joins a job waiting for the turn keeps it waiting until its own limit",
         {.turnHeldFor = 500ms}, 400ms, {{0ms, Asked::up}, {200ms, Asked::up}}, {"busy", "reached"},
         {"wg show", "wg-quick up", "wg show"}, TunnelState::up},
        {"a tool that throws once started: its press is told it failed, and the next switch runs",
         {.throwsOnceStarted = true}, 1s, {{0ms, Asked::up}, {10ms, Asked::down}},
         {"wait: cannot allocate memory", "reached"},
         {"wg show", "wg-quick up", "wg show", "wg-quick down", "wg show"}, TunnelState::down},
        {"a switch ends only once the probe no longer finds the tunnel where it was, so the next starts settled",
         {.state = TunnelState::up, .probeLags = 2}, 1s, {{0ms, Asked::down}, {10ms, Asked::up}}, {"reached", "reached"},
         {"wg show", "wg-quick down", "wg show", "wg show", "wg show", "wg show", "wg-quick up", "wg show", "wg show",
          "wg show"},
         TunnelState::up},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tunnel tunnel = c.tunnel;
        // The copied start dates from when the table was built. Without a new one, the earlier
        // cases would use up a hold of 500 ms before its own case began.
        tunnel.start = std::chrono::steady_clock::now();
        SwitchQueue queue(tunnel.tools(), c.waitLimit, 1s);
        // detached drops an exception that leaves a press, so such a press, or one that never
        // ends, shows up as "unanswered".
        std::vector<std::string> answers(c.presses.size(), "unanswered");
        std::vector<std::chrono::steady_clock::duration> waited(c.presses.size());
        // Declared last and so destroyed first: a coroutine still suspended in it goes while the
        // queue, the tunnel and the vectors it refers to still exist.
        asio::io_context io;
        // Nothing starts before run(), when the loop is over, so i is copied. co_spawn keeps the
        // lambda, and with it that copy, until the coroutine ends.
        for (std::size_t i = 0; i < c.presses.size(); ++i)
            asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
                co_await sleepFor(c.presses[i].at);
                const auto arrived = std::chrono::steady_clock::now();
                answers[i] = said(co_await queue.press(c.presses[i].asked));
                waited[i] = std::chrono::steady_clock::now() - arrived;
            }, asio::detached);
        io.run();
        EXPECT_EQ(answers, c.answers);
        // Busy comes at the limit from the press's own arrival, however long the jobs before it waited.
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i] == "busy") {
                // The slack forgives a slow machine but not a limit that starts anew. For a limit
                // of 400 ms the bound is 650 ms: if the press at 100 ms began its wait again when
                // the first gave up at 400 ms, it would be busy at 800 ms, after 700 ms.
                EXPECT_LE(waited[i], c.waitLimit + std::max(c.waitLimit / 2, 250ms)) << i;
            }
        }
        EXPECT_EQ(tunnel.calls, c.calls);
        EXPECT_EQ(tunnel.state, c.after);
        // Not exactly 1, because in some rows no switch runs, or the only one throws before it is
        // counted.
        EXPECT_LE(tunnel.mostSwitching, 1);
    }
}

// Two threads share one queue, with a press about every millisecond against switches of 5 ms, so
// presses pile up behind a running switch. Who overtakes whom depends on timing, so only what
// holds in every order is checked.
TEST(SwitchQueueTest, PressesFromEveryThreadAreAllAnsweredWithOneSwitchAtATime) {
    std::atomic<int> switching{0};
    std::atomic<int> mostSwitching{0};
    std::atomic<bool> up{false};
    SwitchQueue queue({.probe = [&]() -> asio::awaitable<TunnelState> {
                           co_return up ? TunnelState::up : TunnelState::down;
                       },
                       .run = [&](bool toUp) -> asio::awaitable<CommandOutcome> {
                           const int now = ++switching;
                           mostSwitching = std::max(mostSwitching.load(), now);
                           co_await sleepFor(5ms);
                           up = toUp;
                           --switching;
                           co_return CommandOutcome{};
                       },
                       .takeTurn = [](std::chrono::milliseconds) -> asio::awaitable<std::optional<HostTurn>> {
                           co_return HostTurn(-1);
                       }},
                      10s, 1s);
    constexpr int presses = 80;
    std::atomic<int> answered{0};
    asio::io_context contexts[2];
    for (int i = 0; i < presses; ++i)
        asio::co_spawn(contexts[i % 2], [&, i]() -> asio::awaitable<void> {
            co_await sleepFor(std::chrono::milliseconds(i));
            // Contexts alternate by two and kinds by three, so each kind comes from both threads:
            // flips at 0, 6 and 12 on one, at 3, 9 and 15 on the other.
            const Asked asked = i % 3 == 0 ? Asked::flip : i % 3 == 1 ? Asked::up : Asked::down;
            const PressResult result = co_await queue.press(asked);
            // Busy is not accepted: even 80 switches of 5 ms take about 400 ms, far below the
            // limit of 10 s. Nor is a failure, as run succeeds every time here.
            EXPECT_TRUE(std::holds_alternative<Reached>(result) || std::holds_alternative<Overtaken>(result))
                << said(result);
            ++answered;
        }, asio::detached);
    std::jthread other([&contexts] { contexts[1].run(); });
    contexts[0].run();
    other.join();
    EXPECT_EQ(answered, presses);
    // Exactly 1: a higher peak means that two switches overlapped, and 0 that none ran.
    EXPECT_EQ(mostSwitching, 1);
}

}  // namespace
}  // namespace wirelamp::tunnel
