// The children the service starts: what they inherit, and that waiting for them blocks nobody.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace wirelamp::testing {
namespace {

using ToolsTest = ServiceTest;

TEST_F(ToolsTest, ChildrenGetNullStdioAndNoOtherDescriptor) {
    Service service(sandbox);
    // Open connections the service holds are what a careless spawn would leak.
    Connection idle;
    Connection other;
    other.send(requestText("POST", "/toggle?to=up"));
    ASSERT_EQ(other.read().result_int(), 303);
    // The probe's output is read through a pipe; the switch's goes nowhere.
    EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"wg show mullvad latest-handshakes", "wg-quick up mullvad",
                                                         "wg show mullvad latest-handshakes"}));
    EXPECT_EQ(sandbox.descriptorRecords(),
              (std::vector<std::string>{"0=/dev/null 1=pipe 2=/dev/null", "0=/dev/null 1=/dev/null 2=/dev/null",
                                        "0=/dev/null 1=pipe 2=/dev/null"}));
}

TEST_F(ToolsTest, ChildrenStartWithEverySignalAtItsDefaultAndNoneBlocked) {
    // What the service was handed, and the SIGPIPE it ignores itself, must not reach the tools.
    Service service(sandbox, {.launcher = {"env", "--ignore-signal=HUP,INT", "--block-signal=USR1,TERM"}});
    ASSERT_EQ(get("/").result_int(), 200);
    EXPECT_EQ(sandbox.signalRecords(), std::vector<std::string>{"blocked 0 ignored 0"});
}

TEST_F(ToolsTest, ASlowSwitchDelaysNoOtherRequestAndLeavesNoZombie) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 3000");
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
