// How a tool's failures and the system's error texts become the messages clients see.
#include "base/error_text.hpp"
#include "tunnel/outcome.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace wirelamp::tunnel {
namespace {

// Checks two layers of wording against fixed strings. describe turns whichever alternative a
// ToolFailure holds into one line, and lowerInitial and errorText shape the system's own
// sentences, which end up inside such lines after a prefix. Clients read these texts, so a changed
// word fails here.
TEST(Describe, WordsEveryFailureAsTheClientReadsIt) {
    const struct {
        ToolFailure failure;
        std::string_view message;
    } cases[] = {
        {ExitedWith{1}, "exit status 1"},
        {ExitedWith{255}, "exit status 255"},
        {KilledBy{SIGKILL, false}, "signal: killed"},
        {KilledBy{SIGTERM, false}, "signal: terminated"},
        {KilledBy{SIGSEGV, true}, "signal: segmentation fault (core dumped)"},
        {KilledBy{SIGABRT, true}, "signal: aborted (core dumped)"},
        {KilledBy{SIGXCPU, false}, "signal: CPU time limit exceeded"},
        {KilledBy{SIGUSR1, false}, "signal: user defined signal 1"},
        {NotFound{"wg-quick"}, R"(exec: "wg-quick": executable file not found in $PATH)"},
        {FoundUnderRelativeEntry{"wg"}, R"(exec: "wg": cannot run executable found relative to current directory)"},
        {StartFailed{"/usr/bin/wg-quick", EACCES}, "fork/exec /usr/bin/wg-quick: permission denied"},
        {StartFailed{"/usr/bin/wg", EAGAIN}, "fork/exec /usr/bin/wg: resource temporarily unavailable"},
        {WaitFailed{ECHILD}, "wait: no child processes"},
        {TookTooLong{120}, "took too long: stopped after 120 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The second member of KilledBy adds the core dump suffix. Signal names keep to the rule
        // for initials tested below: SIGKILL gives killed, while SIGXCPU keeps its capitals in
        // CPU.
        EXPECT_EQ(describe(c.failure), c.message);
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
        // Address is lowered because a small letter follows its capital. CPU, I/O and a lone A
        // have none there and stay as they are, and empty text comes back empty.
        EXPECT_EQ(base::lowerInitial(std::string(c.text)), c.lowered);
    }
    // The C library words these with a capital, as in Permission denied, so they show that
    // errorText applies the same lowering.
    EXPECT_EQ(base::errorText(EACCES), "permission denied");
    EXPECT_EQ(base::errorText(ENOEXEC), "exec format error");
    EXPECT_EQ(base::errorText(EAGAIN), "resource temporarily unavailable");
}

}  // namespace
}  // namespace wirelamp::tunnel
