// What the service may be handed at its start and must survive: a log nobody reads any more, SIGCHLD
// ignored, no room for another thread.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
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
    Service service(sandbox, {.launcher = {"prlimit", "--nofile=64:64"}, .standardError = log[1]});
    ::close(log[1]);
    ::close(log[0]);  // as a logger that exits: the next line is written to a pipe without a reader

    // Out of descriptors, the service has something to log, and nothing else to write: the
    // connections send nothing, so nothing is answered.
    const long writesBefore = writeCalls(service.pid());
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 100; ++i) held.push_back(std::make_unique<Connection>());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(writeCalls(service.pid()), writesBefore) << "the service never wrote to the log without a reader";
    held.clear();
    EXPECT_EQ(get("/").result_int(), 200);
}

TEST_F(HandedDownTest, ChildrenAreWaitedForWhenSIGCHLDCameIgnored) {
    Service service(sandbox, {.launcher = {"env", "--ignore-signal=CHLD"}});
    EXPECT_NE(get("/").body().find("VPN DOWN"), std::string::npos);
    sandbox.setTunnelUp(true);
    EXPECT_NE(get("/").body().find("VPN UP"), std::string::npos);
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
