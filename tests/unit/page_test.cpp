// The page for each tunnel state: the parts a visitor reads and the styles that colour them.
#include "web/page.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace wirelamp::web {
namespace {

TEST(Page, ShowsTheStateAndOffersTheOppositeSwitch) {
    const struct {
        bool up;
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

TEST(Page, WhileUpAQuietLineSaysWhenTheProviderLastAnswered) {
    using std::chrono::seconds;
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
        const std::string text = page({.Up = c.up, .Handshake = c.handshake});
        const std::string status = c.up ? "VPN UP</div>\n" : "VPN DOWN</div>\n";
        const std::size_t after = text.find(status);
        ASSERT_NE(after, std::string::npos);
        // Right under the status line, before the button.
        const std::string next = text.substr(after + status.size(), text.find("<form", after) - after - status.size());
        EXPECT_EQ(next, c.line.empty() ? "  " : "  <div class=\"handshake\">" + c.line + "</div>\n  ");
        EXPECT_EQ(text.find("VPN UP"), text.rfind("VPN UP")) << "the line must never read as the state";
        EXPECT_EQ(text.find("VPN DOWN"), text.rfind("VPN DOWN"));
        const std::size_t refresh = text.find(R"(<meta http-equiv="refresh" content="5">)");
        EXPECT_EQ(refresh != std::string::npos, c.refreshes);
        if (c.refreshes) {
            EXPECT_LT(refresh, text.find("</head>"));
        }
    }
}

TEST(Page, StyleRulesComeInTheirOrder) {
    const std::string text = page({.Up = false});
    std::size_t at = 0;
    for (std::string_view selector : {"* {", "body {", ".card {", ".status {", ".up {", ".down {", ".dot {",
                                      ".dot-up {", ".dot-down {", "form {", "button {", "button:hover {",
                                      ".btn-up {", ".btn-down {", ".handshake {"}) {
        SCOPED_TRACE(selector);
        const std::size_t found = text.find(selector, at);
        ASSERT_NE(found, std::string::npos);
        at = found + selector.size();
    }
}

}  // namespace
}  // namespace wirelamp::web
