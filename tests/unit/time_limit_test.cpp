// A child that outlives its time limit: its whole process group is stopped, then reaped, and the end reported.
#include "tunnel/child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace wirelamp::tunnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Processes of the group that are not dead: what the tool started is orphaned by its end, and
// init may take its time to reap the killed bodies.
int runningIn(pid_t group) {
    int running = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid pgrp ...": comm may hold anything, so read from its last ")".
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t pgrp = 0;
        if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z') ++running;
    }
    return running;
}

TEST(TimeLimit, AChildPastItsLimitIsStoppedWithWhatItStartedAndReportedAsTooLong) {
    const std::filesystem::path pidFile =
        std::filesystem::temp_directory_path() / ("wirelamp-time-limit-" + std::to_string(::getpid()));
    const struct {
        std::string_view name;
        std::string script;  // leaves its pid, which is its process group's id, in pidFile
        int signal;
        bool needsKill;  // the first signal is not enough: only SIGKILL after the grace stops it
    } cases[] = {
        {"a hung tool under a shell", "echo $$ >" + pidFile.string() + "; sleep 30; :", SIGTERM, false},
        {"one that ignores the polite signal", "trap '' TERM; echo $$ >" + pidFile.string() + "; sleep 30; :", SIGTERM,
         true},
        {"killed at once", "echo $$ >" + pidFile.string() + "; sleep 30; :", SIGKILL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shell = "/bin/sh";  // the coroutine starts later, and takes it by reference
        const std::array<const char*, 3> argv{"sh", "-c", c.script.c_str()};
        const TimeLimit limit{1s, c.signal, 2s};
        boost::asio::io_context io;
        const auto started = Clock::now();
        auto outcome = boost::asio::co_spawn(io, runChild(shell, argv, limit), boost::asio::use_future);
        io.run();
        const auto took = Clock::now() - started;
        const CommandOutcome end = outcome.get();
        ASSERT_FALSE(end.has_value());
        EXPECT_EQ(describe(end.error()), "took too long: stopped after 1 s");
        EXPECT_GE(took, 1s);
        if (c.needsKill)
            EXPECT_GE(took, 3s);
        else
            EXPECT_LT(took, 3s) << "the first signal should have been enough";
        pid_t group = 0;
        std::ifstream(pidFile) >> group;
        ASSERT_GT(group, 0);
        // The signal reached the whole group at once, but a loaded machine may take a moment to end them.
        const auto endedBy = Clock::now() + 2s;
        while (runningIn(group) != 0 && Clock::now() < endedBy) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(runningIn(group), 0) << "a process of the group outlived the stop";
        std::filesystem::remove(pidFile);
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
