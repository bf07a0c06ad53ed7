// What a press asks for, and what it runs and answers for every state the tunnel can be in before and after.
#include "web/press.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wirelamp::web {
namespace {

TEST(PressFromQuery, ReadsTheAskedStateAndRefusesAnyOther) {
    const struct {
        std::optional<std::string_view> query;
        std::optional<Press> press;
    } cases[] = {
        {std::nullopt, Press::flip},
        {"", Press::flip},
        {"x=1", Press::flip},
        {"top=up", Press::flip},
        {"to=up", Press::up},
        {"to=down", Press::down},
        {"x=1&to=down&y", Press::down},
        {"to=up&", Press::up},
        {"to=UP", std::nullopt},
        {"to=on", std::nullopt},
        {"to=", std::nullopt},
        {"to", std::nullopt},
        {"to=up%20", std::nullopt},
        {"to=up&to=down", std::nullopt},
        {"to=up&to=up", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query.value_or("(none)")));
        EXPECT_EQ(pressFromQuery(c.query), c.press);
    }
}

using tunnel::CommandOutcome;
using tunnel::ExitedWith;

// A tunnel that is `upBefore` until `wg-quick` runs, then is `upAfter` whatever the tool's outcome.
struct ToolsScript {
    bool upBefore = false;
    int exitStatus = 0;
    bool upAfter = false;
};

struct Ran {
    std::vector<std::string> calls;
    CommandOutcome outcome;
};

Ran runPress(Press press, ToolsScript script) {
    std::vector<std::string> calls;
    bool switched = false;
    const TunnelTools tools{
        .probe = [&]() -> boost::asio::awaitable<bool> {
            calls.push_back("wg show");
            co_return switched ? script.upAfter : script.upBefore;
        },
        .run = [&](std::string_view action) -> boost::asio::awaitable<CommandOutcome> {
            calls.push_back("wg-quick " + std::string(action));
            switched = true;
            if (script.exitStatus != 0)
                co_return CommandOutcome{boost::system::in_place_error, ExitedWith{script.exitStatus}};
            co_return CommandOutcome{};
        },
    };
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, pressButton(press, tools), boost::asio::use_future);
    io.run();
    return {calls, result.get()};
}

TEST(PressButton, RunsOnlyWhatReachesTheAskedStateAndAnswersByWhereTheTunnelEnds) {
    const std::vector<std::string> none{"wg show"};
    const std::vector<std::string> up{"wg show", "wg-quick up"};
    const std::vector<std::string> down{"wg show", "wg-quick down"};
    const std::vector<std::string> upThenProbe{"wg show", "wg-quick up", "wg show"};
    const std::vector<std::string> downThenProbe{"wg show", "wg-quick down", "wg show"};
    const struct {
        std::string_view name;
        Press press;
        ToolsScript script;
        std::vector<std::string> calls;
        bool succeeds;
    } cases[] = {
        // Already there: nothing runs, whatever the tool would have done.
        {"up asked, up", Press::up, {.upBefore = true, .exitStatus = 1, .upAfter = true}, none, true},
        {"down asked, down", Press::down, {.upBefore = false, .exitStatus = 1}, none, true},
        // Not there: the switch runs.
        {"up asked, down, switched", Press::up, {.upBefore = false, .upAfter = true}, up, true},
        {"down asked, up, switched", Press::down, {.upBefore = true, .upAfter = false}, down, true},
        // The tool failed but another press got the tunnel there first.
        {"up asked, lost the race", Press::up, {.upBefore = false, .exitStatus = 1, .upAfter = true}, upThenProbe,
         true},
        {"down asked, lost the race", Press::down, {.upBefore = true, .exitStatus = 1, .upAfter = false},
         downThenProbe, true},
        // The tool failed and the tunnel is not where asked: its failure is the answer.
        {"up asked, failed", Press::up, {.upBefore = false, .exitStatus = 1, .upAfter = false}, upThenProbe, false},
        {"down asked, failed", Press::down, {.upBefore = true, .exitStatus = 1, .upAfter = true}, downThenProbe,
         false},
        // A flip acts on what it sees and answers with its own tool's outcome alone.
        {"flip, down", Press::flip, {.upBefore = false, .upAfter = true}, up, true},
        {"flip, up", Press::flip, {.upBefore = true, .upAfter = false}, down, true},
        {"flip, failed", Press::flip, {.upBefore = false, .exitStatus = 1, .upAfter = true}, up, false},
        {"flip, up, failed", Press::flip, {.upBefore = true, .exitStatus = 1, .upAfter = false}, down, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = runPress(c.press, c.script);
        EXPECT_EQ(ran.calls, c.calls);
        ASSERT_EQ(ran.outcome.has_value(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(tunnel::describe(ran.outcome.error()), "exit status 1");
        }
    }
}

}  // namespace
}  // namespace wirelamp::web
