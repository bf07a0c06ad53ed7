// The page for each tunnel state: the parts a visitor reads and the styles that colour them.
#include "web/page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace wirelamp::web {
namespace {

TEST(Page, ShowsTheStateAndOffersTheOppositeSwitch) {
    const struct {
        bool up;
        // Each piece is a whole element, so the class, the wording and the target must agree with
        // one another: the page for up has to post to=down, and the reverse.
        std::vector<std::string_view> holds;
    } cases[] = {
        {true,
         {R"(<div class="status up"><span class="dot dot-up"></span>VPN UP</div>)",
          R"(<form method="POST" action="/toggle?to=down"><button type="submit" class="btn-up">Turn VPN Off</button></form>)"}},
        {false,
         {R"(<div class="status down"><span class="dot dot-down"></span>VPN DOWN</div>)",
          R"(<form method="POST" action="/toggle?to=up"><button type="submit" class="btn-down">Turn VPN On</button></form>)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.up ? "up" : "down");
        const std::string text = page({.Up = c.up});
        EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
        EXPECT_NE(text.find(R"(<meta charset="UTF-8">)"), std::string::npos);
        EXPECT_NE(text.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)"),
                  std::string::npos);
        EXPECT_NE(text.find("<title>Wirelamp</title>"), std::string::npos);
        for (std::string_view piece : c.holds) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

// The rows stand on both sides of each change of unit or wording: 59 and 60 s, 179 and 180 s, 3599
// and 3600 s, and one second short of 48 hours against 48 hours. Ages round down, so 119 s is 1
// min and 5 h 59 s is 5 h. The explanation about idle hosts starts at 180 s exactly.
TEST(Page, WhileUpAQuietLineSaysWhenTheProviderLastAnswered) {
    using std::chrono::seconds;
    // Begins with a colon because it follows the age directly, as in "Last handshake 3 min ago:
    // WireGuard handshakes only".
    const std::string idle = ": WireGuard handshakes only while this host sends traffic, so an idle host looks like this too";
    const struct {
        std::string_view name;
        bool up;
        tunnel::HandshakeAge handshake;
        std::string line;  // empty: no line at all
        bool refreshes;
    } cases[] = {
        {"just now", true, seconds(0), "Last handshake 0 s ago", false},
        {"seconds", true, seconds(42), "Last handshake 42 s ago", false},
        {"the last second in seconds", true, seconds(59), "Last handshake 59 s ago", false},
        {"a minute", true, seconds(60), "Last handshake 1 min ago", false},
        {"a minute, rounded down", true, seconds(119), "Last handshake 1 min ago", false},
        {"the last fresh second", true, seconds(179), "Last handshake 2 min ago", false},
        {"three minutes: maybe an idle host", true, seconds(180), "Last handshake 3 min ago" + idle, false},
        {"the last minute in minutes", true, seconds(3599), "Last handshake 59 min ago" + idle, false},
        {"an hour", true, seconds(3600), "Last handshake 1 h ago" + idle, false},
        {"hours", true, seconds(5 * 3600 + 59), "Last handshake 5 h ago" + idle, false},
        {"the last hour in hours", true, seconds(48 * 3600 - 1), "Last handshake 47 h ago" + idle, false},
        {"two days", true, seconds(48 * 3600), "Last handshake 2 days ago" + idle, false},
        {"none yet: it looks again by itself", true, tunnel::NoHandshakeYet{}, "The provider has not answered yet", true},
        {"unread: nothing claimed", true, tunnel::HandshakeUnread{}, "", false},
        {"down: as always, whatever came with it", false, seconds(42), "", false},
        {"down, none yet", false, tunnel::NoHandshakeYet{}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handshake is passed even when the tunnel is down, to show that the state alone then
        // decides and the age is dropped.
        const std::string text = page({.Up = c.up, .Handshake = c.handshake});
        // The closing tag and line feed are part of the search text, so its end is exactly where
        // the next line starts.
        const std::string status = c.up ? "VPN UP</div>\n" : "VPN DOWN</div>\n";
        const std::size_t after = text.find(status);
        // Must stop the test here: the offsets below are computed from this position and mean
        // nothing without it.
        ASSERT_NE(after, std::string::npos);
        // Right under the status line, before the button.
        const std::string next = text.substr(after + status.size(), text.find("<form", after) - after - status.size());
        // Compares everything between the status line and the form, so a stray element fails too.
        // Without a handshake line only the form's two spaces of indentation remain.
        EXPECT_EQ(next, c.line.empty() ? "  " : "  <div class=\"handshake\">" + c.line + "</div>\n  ");
        // The first and last occurrence coincide when the text appears once. For the opposite
        // state both searches give npos, which is equal as well, so one pair of checks serves up
        // and down.
        EXPECT_EQ(text.find("VPN UP"), text.rfind("VPN UP")) << "the line must never read as the state";
        EXPECT_EQ(text.find("VPN DOWN"), text.rfind("VPN DOWN"));
        const std::size_t refresh = text.find(R"(<meta http-equiv="refresh" content="5">)");
        EXPECT_EQ(refresh != std::string::npos, c.refreshes);
        // Checked only when a refresh is expected, since npos is larger than any position and
        // would fail the comparison.
        if (c.refreshes) {
            EXPECT_LT(refresh, text.find("</head>"));
        }
    }
}

// The classes in the markup's class attributes, or in the style sheet's selectors.
std::set<std::string> classesNamed(const std::string& text) {
    // The raw string needs its own delimiter, because the pattern contains a parenthesis followed
    // by a quote, which would end a plain one early.
    static const std::regex attribute(R"re(class="([^"]*)")re");
    std::set<std::string> named;
    for (std::sregex_iterator at(text.begin(), text.end(), attribute), end; at != end; ++at) {
        // One attribute may name several classes: "status up" gives status and up.
        std::istringstream words((*at)[1].str());
        for (std::string word; words >> word;) named.insert(word);
    }
    return named;
}

// Expects a page with a style element; without one, substr is given npos and throws. The piece cut
// out still starts with the opening tag, which lands in the first selector and does no harm as it
// contains no dot.
std::set<std::string> classesStyled(const std::string& text) {
    // Hyphens belong to the name, so .dot-up gives dot-up and not dot, while .status.up gives two
    // names.
    static const std::regex selectorClass(R"(\.([A-Za-z_][\w-]*))");
    const std::size_t open = text.find("<style>");
    const std::string sheet = text.substr(open, text.find("</style>") - open);
    std::set<std::string> styled;
    // What stands before each rule's brace is its selector; what is inside the braces is not.
    for (std::size_t from = 0, brace; (brace = sheet.find('{', from)) != std::string::npos;
         from = sheet.find('}', brace)) {
        // From the second rule on, this text starts with the closing brace of the rule before,
        // which the pattern ignores. If no closing brace follows, `from` becomes npos and the next
        // search ends the loop.
        const std::string selector = sheet.substr(from, brace - from);
        for (std::sregex_iterator at(selector.begin(), selector.end(), selectorClass), end; at != end; ++at)
            styled.insert((*at)[1].str());
    }
    return styled;
}

// A class renamed on one side alone leaves its element unstyled, or a rule that styles nothing:
// the markup's own test still passes, as does the policy's hash once brought along, and only a
// browser would show it.
TEST(Page, EveryClassTheMarkupNamesIsStyledAndEveryRuleStylesOne) {
    // No single rendering names every class: dot-up and dot-down exclude each other, and the
    // handshake line appears only while up. Markup that a new state adds is covered only once a
    // row here renders it.
    const struct {
        std::string_view name;
        PageData data;
    } renderings[] = {
        {"down", {.Up = false}},
        {"up, a handshake", {.Up = true, .Handshake = std::chrono::seconds(42)}},
        {"up, none yet", {.Up = true, .Handshake = tunnel::NoHandshakeYet{}}},
        {"up, unread", {.Up = true, .Handshake = tunnel::HandshakeUnread{}}},
    };
    // Any rendering can supply the reference set, because the loop requires the others to style
    // the same classes.
    const std::set<std::string> styled = classesStyled(page({.Up = false}));
    // With an empty set the last loop would have nothing to check and would pass.
    ASSERT_FALSE(styled.empty());
    std::set<std::string> named;
    for (const auto& r : renderings) {
        SCOPED_TRACE(r.name);
        const std::string text = page(r.data);
        EXPECT_EQ(classesStyled(text), styled);
        for (const std::string& name : classesNamed(text)) {
            EXPECT_TRUE(styled.contains(name)) << "no rule styles ." << name;
            named.insert(name);
        }
    }
    // Runs after all renderings are gathered, since a rule is idle only if none of them uses it;
    // dot-up, for one, is missing from the page for down.
    for (const std::string& name : styled) EXPECT_TRUE(named.contains(name)) << "no rendering names ." << name;
}

}  // namespace
}  // namespace wirelamp::web
