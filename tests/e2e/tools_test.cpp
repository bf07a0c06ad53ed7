// The children the service starts: what they inherit, and that waiting for them blocks nobody.
#include "support/client.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace wirelamp::testing {
namespace {

using ToolsTest = ServiceTest;

// However they come to run, the probe's output is read through a pipe, the switch's goes nowhere,
// they hold nothing else, and each is reaped before its answer.
TEST_F(ToolsTest, ChildrenGetNullStdioAndNoOtherDescriptor) {
    const struct {
        std::string_view name;
        std::function<void()> run;
        std::vector<std::string> calls;  // empty: any number of probes and nothing else
    } cases[] = {
        // Open connections the service holds are what a careless spawn would leak.
        {"a press beside an idle connection",
         [] {
             Connection idle;
             EXPECT_EQ(exchange(requestText("POST", "/toggle?to=up")).result_int(), 303);
         },
         {"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes"}},
        // Many connections open at once, their probes shared however many there were.
        {"a burst of views",
         [] {
             std::vector<std::future<Reply>> burst;
             for (int i = 0; i < 64; ++i) burst.push_back(std::async(std::launch::async, [] { return get("/"); }));
             for (auto& reply : burst) EXPECT_EQ(reply.get().result_int(), 200);
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service(sandbox);
        const std::size_t before = sandbox.calls().size();
        c.run();
        const std::vector<std::string> all = sandbox.calls();
        const std::vector<std::string> calls(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const std::vector<std::string> records = sandbox.descriptorRecords();
        ASSERT_EQ(records.size(), all.size());
        if (c.calls.empty()) {
            EXPECT_FALSE(calls.empty());
            for (const auto& call : calls) EXPECT_EQ(call, "wg show mullvad latest-handshakes");
        } else {
            EXPECT_EQ(calls, c.calls);
        }
        for (std::size_t i = before; i < all.size(); ++i) {
            SCOPED_TRACE(all[i]);
            EXPECT_EQ(records[i], all[i].starts_with("wg-quick") ? "0=/dev/null 1=/dev/null 2=/dev/null"
                                                                 : "0=/dev/null 1=pipe 2=/dev/null");
        }
        EXPECT_TRUE(service.children().empty());
    }
}

TEST_F(ToolsTest, ChildrenStartWithEverySignalAtItsDefaultAndNoneBlocked) {
    // What the service was handed, and the SIGPIPE it ignores itself, must not reach the tools.
    Service service(sandbox, {.launcher = {"env", "--ignore-signal=HUP,INT", "--block-signal=USR1,TERM"}});
    ASSERT_EQ(get("/").result_int(), 200);
    EXPECT_EQ(sandbox.signalRecords(), std::vector<std::string>{"blocked 0 ignored 0"});
}

TEST_F(ToolsTest, ASlowSwitchDelaysNoOtherRequestAndLeavesNoZombie) {
    Service service(sandbox);
    // Many times what the two requests below take, in any tree.
    sandbox.setMode("wg-quick", "sleep " + std::to_string(scaled(std::chrono::milliseconds(300)).count()));
    auto slow = std::async(std::launch::async, [] { return exchange(requestText("POST", "/toggle?to=up")); });
    waitForCalls(sandbox, 1, "wg-quick");

    // Answered while the switch still runs: a thread blocked in waitpid, or a page that waited for
    // the switch, would answer only after it.
    EXPECT_NE(get("/").body().find("VPN DOWN</div>"), std::string::npos);
    EXPECT_EQ(get("/toggle").result_int(), 303);
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(slow.get().result_int(), 303);
    EXPECT_TRUE(service.children().empty());
}

}  // namespace
}  // namespace wirelamp::testing
