// The log's lines: the local time of TZ, the text whole and one line feed, however few bytes standard
// error takes at a time; and the line that names a device at its cap, said once a minute at most.
// A program of its own: its writev stand-in, and that minute, are the process's.
#include "base/log.hpp"
#include "http/devices.hpp"
#include "support/captured_log.hpp"
#include "support/log_lines.hpp"
#include "support/short_writes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace wirelamp::testing {
namespace {

// The time zone `zone` for as long as this lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        ::unsetenv("TZ");
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;
};

TEST(Log, ALineIsTheStampTheTextInOnePieceAndOneLineFeed) {
    const struct {
        std::string_view name;
        std::initializer_list<std::string_view> parts;
        std::string text;
    } cases[] = {
        {"one part", {"Listening on :80"}, "Listening on :80"},
        {"parts joined as they come", {"http: device ", "192.168.1.23", " is at its cap"},
         "http: device 192.168.1.23 is at its cap"},
        {"empty parts among them", {"", "a", "", "b", ""}, "ab"},
        {"nothing", {}, ""},
        // Fourteen fill the line's pieces between the stamp and the line feed.
        {"more parts than fit", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"},
         "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        base::logLine(c.parts);
        const std::vector<LogLine> lines = logLines(log.text());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].stamp, -1) << lines[0].text;
        EXPECT_EQ(lines[0].text, c.text);
    }
}

TEST(Log, TheStampIsTheLocalTimeOfTheZoneSet) {
    const struct {
        const char* zone;
        long offsetSeconds;
    } cases[] = {{"UTC0", 0}, {"<+14>-14", 14 * 3600}, {"<-0930>9:30", -(9 * 3600 + 1800)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TimeZone zone(c.zone);
        CapturedLog log;
        const std::time_t before = std::time(nullptr);
        base::logLine("now");
        const std::time_t after = std::time(nullptr);
        const std::vector<LogLine> lines = logLines(log.text());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "now");
        EXPECT_GE(lines[0].stamp, before + c.offsetSeconds);
        EXPECT_LE(lines[0].stamp, after + c.offsetSeconds);
    }
}

// A pipe takes a line in one piece only up to PIPE_BUF, and a signal can cut any write short.
TEST(Log, AWriteCutShortOrInterruptedGoesOnWithTheRest) {
    const std::string text = "a line that goes out seven bytes at a time, " + std::string(100, 'x') + ", whole";
    CapturedLog log;
    shortenWrites(STDERR_FILENO, 7);
    base::logLine({"first ", text});
    base::logLine("second");
    shortenWrites(-1, 0);
    EXPECT_EQ(logTexts(log.text()), (std::vector<std::string>{"first " + text, "second"}));
}

// A flood from one device, or from many, must not flood the log.
TEST(Log, ADeviceAtItsCapIsNamedOnceAMinuteAtMost) {
    namespace ip = boost::asio::ip;
    CapturedLog log;
    http::logRefused(http::deviceOf(ip::make_address("192.168.1.23")), 512, "connections");
    http::logRefused(http::deviceOf(ip::make_address("fd00:1:2:3::9")), 8, "presses waiting");
    http::logRefused(http::deviceOf(ip::make_address("192.168.1.23")), 512, "connections");
    EXPECT_EQ(logTexts(log.text()),
              std::vector<std::string>{
                  "http: device 192.168.1.23 is at its cap of 512 connections; refusing it more (said at most once a "
                  "minute)"});
}

}  // namespace
}  // namespace wirelamp::testing
