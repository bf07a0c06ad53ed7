// Start-up and what systemd is told: the log's form and time zone, readiness, the failure to bind
// or to go on accepting, and the process's own limits.
#include "support/client.hpp"
#include "support/log_lines.hpp"
#include "support/notify_socket.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace wirelamp::testing {
namespace {

using StartupTest = ServiceTest;
using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

TEST_F(StartupTest, LogsListeningInLocalTimeOfTheZoneSet) {
    const struct {
        std::string_view zone;
        long offsetSeconds;
    } cases[] = {{"UTC0", 0}, {"<+14>-14", 14 * 3600}, {"<-0930>9:30", -(9 * 3600 + 1800)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const std::time_t before = std::time(nullptr);
        Service service(sandbox, {.extraEnvironment = {"TZ=" + std::string(c.zone)}});
        const std::time_t after = std::time(nullptr);
        const std::vector<LogLine> lines = logLines(service.log());
        ASSERT_EQ(lines.size(), 1u) << service.log();
        EXPECT_EQ(lines[0].text, "Listening on :80");
        EXPECT_GE(lines[0].stamp, before + c.offsetSeconds);
        EXPECT_LE(lines[0].stamp, after + c.offsetSeconds);
    }
}

// Under systemd's Type=notify the start is reported done only with READY=1, so it must come once
// the port is held, and never when it cannot be: then the reason is the unit's status. With
// systemd's queue full, the service's READY=1 waits in sendto until it is read: while it waits,
// the port must already take connections.
TEST_F(StartupTest, TellsSystemdItIsReadyOnceThePortIsBound) {
    const NotifySocket systemd((sandbox.root / "notify").string());
    const std::size_t queued = systemd.fill("EXTEND_TIMEOUT_USEC=1");
    ASSERT_GT(queued, 0u);
    Service service(sandbox, {.extraEnvironment = {"NOTIFY_SOCKET=" + systemd.name()}, .waitUntilListening = false});
    const auto deadline = std::chrono::steady_clock::now() + scaled(5s);
    bool connected = false;
    while (!(connected = canConnect()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(connected) << "the port was not bound while READY=1 waited to be sent";
    for (std::size_t i = 0; i < queued; ++i) ASSERT_EQ(systemd.received(), "EXTEND_TIMEOUT_USEC=1") << i;
    EXPECT_EQ(systemd.received(10'000), "READY=1");
    EXPECT_TRUE(canConnect());
    EXPECT_EQ(systemd.received(), "");
}

TEST_F(StartupTest, ExitsWithStatusOneWhenThePortIsTaken) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    const NotifySocket systemd((sandbox.root / "notify").string());
    Service service(sandbox, {.extraEnvironment = {"NOTIFY_SOCKET=" + systemd.name()}, .waitUntilListening = false});
    EXPECT_EQ(service.waitForExit(), 1);
    EXPECT_EQ(systemd.received(), "STATUS=listen tcp :80: bind: address already in use");
    EXPECT_EQ(systemd.received(), "") << "ready though it cannot serve";
    EXPECT_EQ(logTexts(service.log()), (Texts{"Listening on :80", "listen tcp :80: bind: address already in use"}));
    ::close(holder);
}

// Shuts down the listening socket of process `pid` from here, through a copy of its descriptor:
// the listener is no longer listening, and its next accept4 fails with EINVAL.
void shutDownListenerOf(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0) << "pidfd_open: " << std::strerror(errno);
    int shutDown = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
        if (fd < 0) continue;
        int listening = 0;
        socklen_t length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening &&
            ::shutdown(fd, SHUT_RDWR) == 0)
            ++shutDown;
        ::close(fd);
    }
    ::close(pidfd);
    EXPECT_EQ(shutDown, 1);
}

TEST_F(StartupTest, TellsSystemdWhyWhenItsListenerFailsWhileServing) {
    const NotifySocket systemd((sandbox.root / "notify").string());
    Service service(sandbox, {.extraEnvironment = {"NOTIFY_SOCKET=" + systemd.name()}});
    EXPECT_EQ(systemd.received(10'000), "READY=1");
    shutDownListenerOf(service.pid());
    EXPECT_EQ(service.waitForExit(), 1);
    const std::string why = "http: Accept error: accept tcp [::]:80: accept4: invalid argument";
    EXPECT_EQ(systemd.received(), "STATUS=" + why);
    EXPECT_EQ(logTexts(service.log()), (Texts{"Listening on :80", why}));
}

// systemd goes on without READY=1 only at its start timeout; the service must not stop for it.
TEST_F(StartupTest, ANotifySocketNobodyListensOnIsLoggedAndServingGoesOn) {
    const std::string nobody = (sandbox.root / "notify").string();
    Service service(sandbox, {.extraEnvironment = {"NOTIFY_SOCKET=" + nobody}});
    EXPECT_EQ(get("/").result_int(), 200);
    EXPECT_EQ(logTexts(service.log()),
              (Texts{"Listening on :80", "sd_notify: " + nobody + ": no such file or directory"}));
}

// The soft and hard limits on open files of process `pid`, as "soft hard".
std::string openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    static const std::regex line(R"(^Max open files +(\S+) +(\S+) +files *$)");
    for (std::string text; std::getline(limits, text);)
        if (std::smatch match; std::regex_match(text, match, line)) return match.str(1) + " " + match.str(2);
    return "not found";
}

// Under the common soft limit of 1024 the service would hold about a thousand clients at most; the hard
// limit is what the host allows it.
TEST_F(StartupTest, RaisesItsOpenFileLimitToTheHardOne) {
    Service service(sandbox, {.launcher = {"prlimit", "--nofile=256:4096"}});
    EXPECT_EQ(openFileLimits(service.pid()), "4096 4096");
}

}  // namespace
}  // namespace wirelamp::testing
