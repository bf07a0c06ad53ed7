// The children the service starts: what they inherit, and that waiting for them blocks nobody.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace wirelamp::testing {
namespace {

using ToolsTest = ServiceTest;
using Clock = std::chrono::steady_clock;

TEST_F(ToolsTest, ChildrenGetNullStdioAndNoOtherDescriptor) {
    Service service(sandbox);
    // Open connections the service holds are what a careless spawn would leak.
    Connection idle;
    Connection other;
    other.send(requestText("GET", "/"));
    ASSERT_EQ(other.read().result_int(), 200);
    EXPECT_EQ(sandbox.descriptorRecords(),
              std::vector<std::string>{"0=/dev/null 1=/dev/null 2=/dev/null"});
}

TEST_F(ToolsTest, ChildrenStartWithEverySignalAtItsDefaultAndNoneBlocked) {
    // What the service was handed, and the SIGPIPE it ignores itself, must not reach the tools.
    Service service(sandbox, {.launcher = {"env", "--ignore-signal=HUP,INT", "--block-signal=USR1,TERM"}});
    ASSERT_EQ(get("/").result_int(), 200);
    EXPECT_EQ(sandbox.signalRecords(), std::vector<std::string>{"blocked 0 ignored 0"});
}

TEST_F(ToolsTest, SlowSwitchesDelayNoOtherRequestAndLeaveNoZombie) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 3000");
    // More slow switches than the service has threads: a thread blocked in waitpid would show.
    const unsigned slowCount = std::thread::hardware_concurrency() + 1;
    std::vector<std::future<Reply>> slow;
    for (unsigned i = 0; i < slowCount; ++i)
        slow.push_back(std::async(std::launch::async, [] { return exchange(requestText("POST", "/toggle?to=up")); }));
    waitForCalls(sandbox, slowCount, "wg-quick");

    const auto start = Clock::now();
    EXPECT_EQ(get("/").result_int(), 200);
    EXPECT_EQ(get("/toggle").result_int(), 303);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));

    for (auto& reply : slow) EXPECT_EQ(reply.get().result_int(), 303);
    EXPECT_TRUE(service.children().empty());
}

}  // namespace
}  // namespace wirelamp::testing
