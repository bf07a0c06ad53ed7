// Presses that overlap through the real binary: one `wg-quick` at a time, the last arrival's state,
// and no wait without end, on a stand-in that fails as the real tool does when two switches overlap.
#include "support/client.hpp"
#include "support/presses.hpp"
#include "support/raw_client.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace wirelamp::testing {
namespace {

using OneSwitchTest = ServiceTest;
using boost::beast::http::field;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::size_t counted(const std::vector<std::string>& calls, std::string_view call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// The service's children that run the stand-in as `name` ("wg" or "wg-quick").
std::size_t childrenNamed(const Service& service, std::string_view name) {
    std::size_t count = 0;
    for (const std::string& pid : service.children()) {
        std::ifstream cmdline("/proc/" + pid + "/cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        if (argv0 == name) ++count;
    }
    return count;
}

TEST_F(OneSwitchTest, PressesForTheSameStateShareOneSwitchWhateverTheirDelay) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 200");
    // Pressed together, a double click, and a second press after the first is done.
    for (const auto delay : {0ms, 50ms, 150ms, 300ms}) {
        SCOPED_TRACE(delay.count());
        sandbox.setTunnelUp(false);
        const std::size_t before = counted(sandbox.calls(), "wg-quick up mullvad");
        auto first = pressLater("up");
        std::this_thread::sleep_for(delay);
        auto second = pressLater("up");
        EXPECT_EQ(first.get().result_int(), 303);
        EXPECT_EQ(second.get().result_int(), 303);
        EXPECT_EQ(counted(sandbox.calls(), "wg-quick up mullvad"), before + 1);
        EXPECT_TRUE(sandbox.tunnelUp());
    }
}

// wirelamp-try takes the host's turn with `flock` on the same file for its whole run.
TEST_F(OneSwitchTest, APressWaitsWhileASwitchByHandHoldsTheHostsTurn) {
    Service service(sandbox);
    const int byHand = ::open("/run/wirelamp-switch.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(byHand, LOCK_EX), 0);
    auto press = pressLater("up");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>{}) << "probed or switched beside the switch by hand";
    ::close(byHand);
    EXPECT_EQ(press.get().result_int(), 303);
    EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes"}));
}

TEST_F(OneSwitchTest, OverlappingOppositePressesEndInTheLastArrivalsState) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 500");
    auto up = pressLater("up");
    waitForCalls(sandbox, 1, "wg-quick up");
    auto down = pressLater("down");
    EXPECT_EQ(up.get().result_int(), 303);
    EXPECT_EQ(down.get().result_int(), 303);
    EXPECT_FALSE(sandbox.tunnelUp());
    EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes",
                                                        "wg show mullvad latest-handshakes", "wg-quick down mullvad",
                                                        "wg show mullvad latest-handshakes"}));
    EXPECT_NE(get("/").body().find("VPN DOWN</div>"), std::string::npos);

    // A press waiting for its turn is overtaken by a later one that asks otherwise, and is told so.
    auto running = pressLater("up");
    waitForCalls(sandbox, 2, "wg-quick up");
    auto overtaken = pressLater("down");
    std::this_thread::sleep_for(100ms);  // so that it waits first: the order of arrival decides
    auto last = pressLater("up");
    EXPECT_EQ(running.get().result_int(), 303);
    const Reply told = overtaken.get();
    EXPECT_EQ(told.result_int(), 409);
    EXPECT_EQ(told.body(), "not done: a later press asked for the tunnel up\n");
    EXPECT_EQ(last.get().result_int(), 303);
    EXPECT_TRUE(sandbox.tunnelUp());
    EXPECT_EQ(counted(sandbox.calls(), "wg-quick down mullvad"), 1u);
    EXPECT_NE(get("/").body().find("VPN UP</div>"), std::string::npos);
}

TEST_F(OneSwitchTest, AFloodOfPressesOnAHungSwitchRunsOneToolAndTurnsTheWaitingAway) {
    const std::chrono::milliseconds limit = shortLimits.pressWait;
    // Ended before the presses' threads are joined: the hung switch's press is answered by nothing else.
    std::optional<Service> service(std::in_place, sandbox, ServiceOptions{.binary = shortLimitsBinary});
    // Hangs until the service's own limit stops it, long after the flood.
    sandbox.setMode("wg-quick", "sleep " + std::to_string(shortLimits.switchRun.count()));
    auto hung = pressLater("up");
    waitForCalls(sandbox, 1, "wg-quick up");
    std::vector<std::future<TimedReply>> waiting;
    // From a hundred devices, each within its own cap of presses.
    for (int i = 0; i < 100; ++i) waiting.push_back(pressLater("down", 20s, householdAddress(4 * i).to_v4()));
    // While they wait: page views are answered, and never more than one tool of each kind runs.
    const auto floodStart = Clock::now();
    std::size_t mostSwitches = 0;
    std::size_t mostProbes = 0;
    while (waiting.back().wait_for(0s) != std::future_status::ready && Clock::now() - floodStart < 20s) {
        EXPECT_EQ(get("/").result_int(), 200);
        mostSwitches = std::max(mostSwitches, childrenNamed(*service, "wg-quick"));
        mostProbes = std::max(mostProbes, childrenNamed(*service, "wg"));
        std::this_thread::sleep_for(limit / 15);
    }
    for (auto& press : waiting) {
        const TimedReply reply = press.get();
        EXPECT_EQ(reply.result_int(), 503);
        EXPECT_EQ(reply[field::retry_after], "5");
        EXPECT_EQ(reply.body(), "busy: another switch is still running; try again shortly\n");
        EXPECT_GE(reply.took, limit) << "turned away before the limit";
        EXPECT_LE(reply.took, limit + scaled(200ms)) << "held past the limit";
    }
    EXPECT_EQ(mostSwitches, 1u);
    EXPECT_LE(mostProbes, 1u);
    EXPECT_EQ(counted(sandbox.calls(), "wg-quick up mullvad"), 1u);
    EXPECT_EQ(counted(sandbox.calls(), "wg-quick down mullvad"), 0u) << "a press turned away switched later";
    EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout) << "the hung switch's press was answered";
    service.reset();
}

TEST_F(OneSwitchTest, AHungProbeIsKilledAtItsLimitAndTheNextOneStartsAfresh) {
    const std::chrono::milliseconds limit = shortLimits.probe;
    Service service(sandbox, {.binary = shortLimitsBinary});
    sandbox.setTunnelUp(true);
    sandbox.setMode("wg", "sleep " + std::to_string((limit * 10).count()));
    const auto start = Clock::now();
    const Reply stalled = get("/");
    const auto stalledFor = Clock::now() - start;
    EXPECT_EQ(stalled.result_int(), 200);
    EXPECT_NE(stalled.body().find("VPN DOWN</div>"), std::string::npos) << "a failed probe reads as down";
    EXPECT_GE(stalledFor, limit) << "killed before its limit";
    EXPECT_LE(stalledFor, limit + scaled(200ms)) << "killed late, or not reaped at once";

    sandbox.setMode("wg", "");
    const auto recovered = Clock::now();
    EXPECT_NE(get("/").body().find("VPN UP</div>"), std::string::npos);
    EXPECT_LT(Clock::now() - recovered, limit) << "queued behind the killed probe";
    EXPECT_EQ(childrenNamed(service, "wg"), 0u) << "the killed probe was not reaped";
}

// systemd's stop, restart or upgrade sends SIGTERM to the service alone; its switch must not be cut
// short, or the next instance's first press would run a second `wg-quick` beside it.
TEST_F(OneSwitchTest, AStopInTheMiddleOfASwitchWaitsForItsEndAndBeginsNoOther) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 1500");
    auto running = pressLater("up");
    waitForCalls(sandbox, 1, "wg-quick up");
    const auto stopped = Clock::now();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pressLater("down").get().result_int(), 503) << "a switch began while stopping";
    EXPECT_EQ(service.waitForExit(), 0);
    EXPECT_GE(Clock::now() - stopped, 1s) << "ended before its switch did";
    running.wait();
    EXPECT_TRUE(sandbox.tunnelUp());
    EXPECT_EQ(counted(sandbox.calls(), "wg-quick down mullvad"), 0u);
    EXPECT_NE(service.log().find("Stopping once the switch under way has ended"), std::string::npos);
}

// A `wg` that fails for its own reasons while an interface of the name exists says nothing of the
// tunnel: the switch runs as asked, and answers for itself.
TEST_F(OneSwitchTest, APressOnAnUnknownStateRunsTheSwitchAndAnswersFromIt) {
    // Any link of the name will do; the test's network namespace is its own.
    if (std::system("ip link add mullvad type veth peer name mullvad-peer 2>/dev/null") != 0)
        GTEST_SKIP() << "no interface named mullvad can be made here";
    Service service(sandbox);
    sandbox.setTunnelUp(true);
    const struct {
        std::string_view wgMode;
        std::string_view wgQuickMode;
        int status;
    } cases[] = {
        {"exit 1", "", 303},        // as `wg` denied by the unit's limits ("Operation not permitted")
        {"signal 9", "exit 1", 500},
        {"exit 1", "exit 1", 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wgMode) + " | " + std::string(c.wgQuickMode));
        sandbox.setTunnelUp(true);
        sandbox.setMode("wg", c.wgMode);
        sandbox.setMode("wg-quick", c.wgQuickMode);
        const std::size_t before = counted(sandbox.calls(), "wg-quick down mullvad");
        EXPECT_EQ(exchange(requestText("POST", "/toggle?to=down")).result_int(), c.status);
        EXPECT_EQ(counted(sandbox.calls(), "wg-quick down mullvad"), before + 1);
        EXPECT_NE(get("/").body().find("VPN DOWN</div>"), std::string::npos);
    }
}

}  // namespace
}  // namespace wirelamp::testing
