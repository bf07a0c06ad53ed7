// Start-up: the log's form and time zone, and the failure to bind.
#include "support/client.hpp"
#include "support/notify_socket.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>

namespace wirelamp::testing {
namespace {

using StartupTest = ServiceTest;

// The local time a log line names, as seconds since the epoch read as if it were UTC.
std::time_t stampOf(const std::smatch& line) {
    std::tm fields{};
    fields.tm_year = std::stoi(line[1]) - 1900;
    fields.tm_mon = std::stoi(line[2]) - 1;
    fields.tm_mday = std::stoi(line[3]);
    fields.tm_hour = std::stoi(line[4]);
    fields.tm_min = std::stoi(line[5]);
    fields.tm_sec = std::stoi(line[6]);
    return ::timegm(&fields);
}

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
        const std::string log = service.log();
        static const std::regex line(R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) Listening on :80\n$)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log, match, line)) << log;
        EXPECT_GE(stampOf(match), before + c.offsetSeconds);
        EXPECT_LE(stampOf(match), after + c.offsetSeconds);
    }
}

// Under systemd's Type=notify the start is reported done only with READY=1, so it must come once
// the port is held, and never when it cannot be: then the reason is the unit's status.
TEST_F(StartupTest, TellsSystemdItIsReadyOnceThePortIsBound) {
    const NotifySocket systemd((sandbox.root / "notify").string());
    Service service(sandbox, {.extraEnvironment = {"NOTIFY_SOCKET=" + systemd.name()}, .waitUntilListening = false});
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
    static const std::regex expected(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Listening on :80\n)"
        R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp :80: bind: address already in use\n$)");
    EXPECT_TRUE(std::regex_match(service.log(), expected)) << service.log();
    ::close(holder);
}

}  // namespace
}  // namespace wirelamp::testing
