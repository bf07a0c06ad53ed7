// A switch that never ends, through the service built with short limits: SIGTERM to everything
// `wg-quick` started at the limit, the grace for its trap to undo a half-made `up`, then SIGKILL.
#include "support/client.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using SwitchLimitTest = ServiceTest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// One line the stand-in's trap wrote: "wg-quick 1234 SIGTERM 5678".
struct TrapRecord {
    std::string role;
    pid_t pid = 0;
    std::string event;
    Clock::time_point at;
};

std::vector<TrapRecord> trapRecords(const Sandbox& sandbox) {
    std::vector<TrapRecord> records;
    std::ifstream in(sandbox.state / "traps");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        TrapRecord record;
        long long ms = 0;
        if (fields >> record.role >> record.pid >> record.event >> ms) {
            record.at = Clock::time_point(milliseconds(ms));
            records.push_back(record);
        }
    }
    return records;
}

std::optional<TrapRecord> recorded(const std::vector<TrapRecord>& records, std::string_view role, std::string_view event) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const TrapRecord& r) { return r.role == role && r.event == event; });
    return it == records.end() ? std::nullopt : std::optional(*it);
}

// Neither running nor a zombie waiting for init.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    return line.substr(line.rfind(')') + 2, 1) == "Z";
}

std::string ms(milliseconds duration) { return std::to_string(duration.count()); }

TEST_F(SwitchLimitTest, AHungSwitchIsStoppedAtItsLimitWithAllItStartedItsTrapGivenTheGrace) {
    const milliseconds limit = shortLimits.switchRun;
    const milliseconds grace = shortLimits.stopGrace;
    // From the press to the service's timer, and from a signal to the answer.
    const milliseconds late = scaled(200ms);
    Service service(sandbox, {.binary = shortLimitsBinary});
    // The tool's trap undoes its half-made `up` within the grace; the command it waits for hangs past any.
    const milliseconds cleanup = grace / 2;
    const milliseconds never = (limit + grace) * 10;
    sandbox.setMode("wg-quick", "sleep " + ms(never) + "\ntrap " + ms(cleanup) + "\nchild " + ms(never));

    const auto pressed = Clock::now();
    Connection connection(limit + grace + 10s);
    connection.send(requestText("POST", "/toggle?to=up"));
    const Reply reply = connection.read();
    const auto answered = Clock::now();

    EXPECT_EQ(reply.result_int(), 500);
    EXPECT_EQ(reply.body(), "took too long: stopped after " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                " s\n");
    const std::vector<TrapRecord> records = trapRecords(sandbox);
    for (const std::string_view role : {"wg-quick", "child"}) {
        SCOPED_TRACE(role);
        const auto armed = recorded(records, role, "armed");
        ASSERT_TRUE(armed) << "the stand-in did not start as planned";
        const auto term = recorded(records, role, "SIGTERM");
        EXPECT_TRUE(term) << "no SIGTERM before the kill";
        if (term) {
            EXPECT_GE(term->at - pressed, limit) << "stopped before its limit";
            EXPECT_LE(term->at - pressed, limit + late) << "stopped late";
        }
        const auto ended = Clock::now() + scaled(2s);  // init may take a moment to reap the child
        while (!gone(armed->pid) && Clock::now() < ended) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(gone(armed->pid)) << "left running";
    }
    EXPECT_TRUE(recorded(records, "wg-quick", "cleaned-up")) << "the trap was cut short within its grace";
    EXPECT_GE(answered - pressed, limit + grace) << "killed before the grace was over";
    EXPECT_LE(answered - pressed, limit + grace + late) << "killed late, or the answer held";
    EXPECT_EQ(sandbox.calls(), (std::vector<std::string>{"wg show mullvad latest-handshakes", "wg-quick up mullvad"}));
    EXPECT_TRUE(service.children().empty());
}

}  // namespace
}  // namespace wirelamp::testing
