// What the service may be handed at its start and must survive: a log nobody reads any more, SIGCHLD
// ignored, no room for another thread.
#include "support/client.hpp"
#include "support/descriptors_used_up.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace wirelamp::testing {
namespace {

using HandedDownTest = ServiceTest;

// The write calls a process has made, failed ones included.
long writeCalls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        long value = 0;
        io >> value;
        if (key == "syscw:") return value;
    }
    return -1;
}

TEST_F(HandedDownTest, ALogWhoseReaderHasGoneEndsNothing) {
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    Service service(sandbox, {.launcher = withFewDescriptors(), .standardError = log[1]});
    ::close(log[1]);
    ::close(log[0]);  // as a logger that exits: the next line is written to a pipe without a reader

    // Out of descriptors, the service has something to log, and nothing else to write: the
    // connections send nothing, so nothing is answered.
    const long writesBefore = writeCalls(service.pid());
    DescriptorsUsedUp usedUp;
    EXPECT_GT(writeCalls(service.pid()), writesBefore) << "the service never wrote to the log without a reader";
    usedUp.release();
    EXPECT_EQ(get("/").result_int(), 200);
}

// With SIGCHLD ignored the kernel reaps each child as it exits, so no zombie would show the fault:
// what shows it is the end a wait can no longer collect ("wait: no child processes"), which would
// fail every switch, the ones that succeed too, and read every probe as a tunnel down.
TEST_F(HandedDownTest, ChildrenAreWaitedForWhenSIGCHLDCameIgnored) {
    Service service(sandbox, {.launcher = {"env", "--ignore-signal=CHLD"}});
    const struct {
        std::string_view name;
        std::string_view wgQuickMode;
        std::string_view target;
        int status;
        std::string_view body;
        std::string_view pageAfter;
    } presses[] = {
        {"a switch that exits 1", "exit 1", "/toggle?to=up", 500, "exit status 1\n", "VPN DOWN"},
        {"a switch up that exits 0", "", "/toggle?to=up", 303, "", "VPN UP"},
        {"a switch down that exits 0", "", "/toggle?to=down", 303, "", "VPN DOWN"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        sandbox.setMode("wg-quick", press.wgQuickMode);
        const Reply reply = exchange(requestText("POST", press.target));
        EXPECT_EQ(reply.result_int(), press.status);
        EXPECT_EQ(reply.body(), press.body);
        EXPECT_NE(get("/").body().find(std::string(press.pageAfter) + "</div>"), std::string::npos);
    }
    EXPECT_TRUE(service.children().empty());
}

TEST_F(HandedDownTest, WithoutRoomForAnotherThreadItSaysSoAndServes) {
    const unsigned threads = std::thread::hardware_concurrency();
    if (threads < 2) GTEST_SKIP() << "the service asks for one thread only";
    // qemu-user starts a host thread of its own for each of the service's, and aborts when the
    // process limit refuses one, before the service can see the refusal.
    if (underEmulation()) GTEST_SKIP() << "qemu-user cannot run a process at its thread limit";
    // An otherwise unused uid lowers its own process limit to the one task it has.
    std::vector<std::string> launcher = sandbox.openToUser(64998);
    launcher.insert(launcher.end(), {"/usr/bin/prlimit", "--nproc=1:"});
    Service service(sandbox, {.launcher = launcher, .binary = sandbox.copyOfService()});

    EXPECT_NE(get("/").body().find("VPN DOWN"), std::string::npos);  // nor room for the probe
    const std::regex expected(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Listening on :80\n)"
                              R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d a stop will not wait for a switch under way: )"
                              R"(pthread_create: resource temporarily unavailable\n)"
                              R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: serving on 1 of )" +
                              std::to_string(threads) + R"( threads: pthread_create: resource temporarily unavailable\n$)");
    EXPECT_TRUE(std::regex_match(service.log(), expected)) << service.log();
}

}  // namespace
}  // namespace wirelamp::testing
