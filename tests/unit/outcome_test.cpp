// How a child's end and the system's error texts become the messages clients see.
#include "base/error_text.hpp"
#include "tunnel/outcome.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace wirelamp::tunnel {
namespace {

TEST(DescribeEnd, MapsEveryEndToItsMessage) {
    using Kind = ChildEnd::Kind;
    const struct {
        ChildEnd end;
        std::optional<std::string_view> failure;  // nullopt: success
    } cases[] = {
        {{Kind::exited, 0, false}, std::nullopt},
        {{Kind::exited, 1, false}, "exit status 1"},
        {{Kind::exited, 255, false}, "exit status 255"},
        {{Kind::killed, SIGKILL, false}, "signal: killed"},
        {{Kind::killed, SIGTERM, false}, "signal: terminated"},
        {{Kind::killed, SIGSEGV, true}, "signal: segmentation fault (core dumped)"},
        {{Kind::killed, SIGABRT, true}, "signal: aborted (core dumped)"},
        {{Kind::killed, SIGXCPU, false}, "signal: CPU time limit exceeded"},
        {{Kind::killed, SIGUSR1, false}, "signal: user defined signal 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.value_or("success"));
        const CommandOutcome outcome = describeEnd(c.end);
        ASSERT_EQ(outcome.has_value(), !c.failure.has_value());
        if (c.failure) {
            EXPECT_EQ(outcome.error(), *c.failure);
        }
    }
}

TEST(ErrorText, LowersTheInitialButNotAnAcronym) {
    const struct {
        std::string_view text;
        std::string_view lowered;
    } cases[] = {
        {"Address already in use", "address already in use"},
        {"CPU time limit exceeded", "CPU time limit exceeded"},
        {"I/O possible", "I/O possible"},
        {"A", "A"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base::lowerInitial(std::string(c.text)), c.lowered);
    }
    EXPECT_EQ(base::errorText(EACCES), "permission denied");
    EXPECT_EQ(base::errorText(ENOEXEC), "exec format error");
    EXPECT_EQ(base::errorText(EAGAIN), "resource temporarily unavailable");
}

}  // namespace
}  // namespace wirelamp::tunnel
