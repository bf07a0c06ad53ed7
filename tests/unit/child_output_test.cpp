// A child's standard output read through a pipe: kept whole within the cap, never the cause of its failure, never waited on past its end.
#include "tunnel/child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>

namespace wirelamp::tunnel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChildOutput, KeptWithinTheCapDrainedPastItAndNeverWaitedOnOnceTheChildHasEnded) {
    const struct {
        std::string_view name;
        std::string script;
        std::string end;                     // the outcome, "ok" or its message
        std::optional<std::string> output;   // nullopt: not read whole
    } cases[] = {
        {"a line", "printf 'peer\\t42\\n'", "ok", "peer\t42\n"},
        {"nothing", "true", "ok", ""},
        {"exactly the cap", "head -c 64 /dev/zero | tr '\\0' x", "ok", std::string(64, 'x')},
        {"one byte past the cap: not kept", "head -c 65 /dev/zero", "ok", std::nullopt},
        // More than a pipe holds: unread, the child would block, and its time limit would end it;
        // closed, it would die of a broken pipe.
        {"a megabyte: drained, so no broken pipe fails the tool", "head -c 1048576 /dev/zero", "ok", std::nullopt},
        {"a daemon that writes without end", "setsid sh -c 'while :; do echo flood; done' & sleep 0.2", "ok",
         std::nullopt},
        {"its own failure stays its own", "echo partial; exit 3", "exit status 3", "partial\n"},
        {"standard error is not read", "echo noise >&2", "ok", ""},
        // What it started still holds the pipe: its end is the child's, and what was read cannot be whole.
        {"a daemon that keeps standard output", "echo hi; setsid sleep 3 & exit 0", "ok", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shell = "/bin/sh";
        const std::array<const char*, 3> argv{"sh", "-c", c.script.c_str()};
        boost::asio::io_context io;
        const auto started = Clock::now();
        auto run = boost::asio::co_spawn(io, runChildReading(shell, argv, {5s, SIGKILL, 1s}, 64), boost::asio::use_future);
        io.run();
        const ChildRun ended = run.get();
        EXPECT_LT(Clock::now() - started, 2s) << "waited for more than the child";
        EXPECT_EQ(ended.outcome ? "ok" : describe(ended.outcome.error()), c.end);
        EXPECT_EQ(ended.output, c.output);
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
