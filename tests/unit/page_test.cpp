// The page for each tunnel state: the parts a visitor reads and the styles that colour them.
#include "web/page.hpp"

#include <gtest/gtest.h>

namespace wirelamp::web {
namespace {

// Renders the page from its state alone and searches the resulting HTML as plain text, with no
// parser. The first test looks for exact fragments of the markup, the second for the sequence of
// the style rules, so a changed space or attribute order in a fragment fails as surely as a
// missing element.
TEST(Page, ShowsTheStateAndOffersTheOppositeSwitch) {
    const struct {
        bool up;
        // The form's action names the state wanted, not a flip, so a press on an outdated page
        // still asks for what its button says.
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
        // Nothing may come before the doctype, or browsers can fall back to quirks mode.
        EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
        EXPECT_NE(text.find(R"(<meta charset="UTF-8">)"), std::string::npos);
        EXPECT_NE(text.find(R"(<meta name="viewport" content="width=device-width, initial-scale=1.0">)"),
                  std::string::npos);
        EXPECT_NE(text.find("<title>Wirelamp</title>"), std::string::npos);
        for (std::string_view piece : c.holds) EXPECT_NE(text.find(piece), std::string::npos) << piece;
    }
}

// Between CSS rules of equal specificity the later one wins, so moving a rule can change the
// colours without changing any rule's text.
TEST(Page, StyleRulesComeInTheirOrder) {
    const std::string text = page({.Up = false});
    std::size_t at = 0;
    for (std::string_view selector : {"* {", "body {", ".card {", ".status {", ".up {", ".down {", ".dot {",
                                      ".dot-up {", ".dot-down {", "form {", "button {", "button:hover {",
                                      ".btn-up {", ".btn-down {"}) {
        SCOPED_TRACE(selector);
        const std::size_t found = text.find(selector, at);
        // Stops the test here, because adding a length to npos would wrap round and start the next
        // search at a meaningless place.
        ASSERT_NE(found, std::string::npos);
        at = found + selector.size();
    }
}

}  // namespace
}  // namespace wirelamp::web
