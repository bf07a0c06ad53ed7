// Reading the service's log back: each line a time stamp in local time, then a text.
#pragma once

#include <ctime>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace wirelamp::testing {

struct LogLine {
    std::time_t stamp = -1;  // the local time it names, as seconds since the epoch read as if it were UTC
    std::string text;        // after the stamp and its space
};

// `log` cut into lines of the form "YYYY/MM/DD HH:MM:SS text\n". A line of any other form, or an end
// without a line feed, comes back whole as a text, with no stamp.
[[nodiscard]] inline std::vector<LogLine> logLines(std::string_view log) {
    static const std::regex stamped(R"(^(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) (.*)$)");
    std::vector<LogLine> lines;
    while (!log.empty()) {
        const std::size_t end = log.find('\n');
        const std::string line(log.substr(0, end));
        log = end == std::string_view::npos ? std::string_view{} : log.substr(end + 1);
        std::smatch match;
        if (end == std::string_view::npos || !std::regex_match(line, match, stamped)) {
            lines.push_back({-1, end == std::string_view::npos ? "unterminated: " + line : "malformed: " + line});
            continue;
        }
        std::tm fields{};
        fields.tm_year = std::stoi(match[1]) - 1900;
        fields.tm_mon = std::stoi(match[2]) - 1;
        fields.tm_mday = std::stoi(match[3]);
        fields.tm_hour = std::stoi(match[4]);
        fields.tm_min = std::stoi(match[5]);
        fields.tm_sec = std::stoi(match[6]);
        lines.push_back({::timegm(&fields), match[7]});
    }
    return lines;
}

// The texts of `log`'s lines, as logLines() reads them.
[[nodiscard]] inline std::vector<std::string> logTexts(std::string_view log) {
    std::vector<std::string> texts;
    for (LogLine& line : logLines(log)) texts.push_back(std::move(line.text));
    return texts;
}

}  // namespace wirelamp::testing
