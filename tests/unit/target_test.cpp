// Request targets: the decoded path, its canonical form, and where a redirect points.
#include "http/target.hpp"

#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

// A missing first slash is added and ".." at the root stays at the root. A final slash survives,
// so "/a/./" gives "/a/" but "/a/." gives "/a". Only whole segments of one or two dots count:
// "/..." and "/..x" are plain names.
TEST(CanonicalPath, FoldsSlashesAndDotSegments) {
    const struct {
        std::string_view path;
        std::string_view canonical;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"toggle", "/toggle"},
        {"/toggle", "/toggle"},
        {"//toggle", "/toggle"},
        {"/x/../toggle", "/toggle"},
        {"/toggle/", "/toggle/"},
        {"/a//b///", "/a/b/"},
        {"/a/./b", "/a/b"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/..", "/"},
        {"/a/../", "/"},
        {"/...", "/..."},
        {"/.hidden/..x", "/.hidden/..x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(canonicalPath(c.path), c.canonical);
        // A canonical path must come back unchanged, or one pass would not have been enough.
        EXPECT_EQ(canonicalPath(canonicalPath(c.path)), c.canonical);
    }
}

TEST(ParseTarget, DecodesThePathAndKeepsTheRawQuery) {
    const struct {
        std::string_view target;
        std::optional<std::string_view> path;  // nullopt: refused
        // nullopt means that there was no "?", an empty string that nothing followed it. The query
        // is not decoded, so "%zz" passes here although it refuses a path.
        std::optional<std::string_view> query;
    } cases[] = {
        {"/", "/", std::nullopt},
        {"/toggle?x=1", "/toggle", "x=1"},
        {"/toggle?", "/toggle", ""},
        {"/a%2Fb", "/a/b", std::nullopt},
        {"/%74oggle", "/toggle", std::nullopt},
        {"/a?b%zz", "/a", "b%zz"},
        {"/caf%C3%A9", "/caf\xC3\xA9", std::nullopt},
        {"http://example.com/toggle?q", "/toggle", "q"},
        {"HTTP://example.com:8080//x", "//x", std::nullopt},
        {"http://example.com", "", std::nullopt},
        {"http://example.com?q", "", "q"},
        {"/x://y", "/x://y", std::nullopt},
        {"/%", std::nullopt, std::nullopt},
        {"/%4", std::nullopt, std::nullopt},
        {"/%zz", std::nullopt, std::nullopt},
        {"/%4g?ok", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto parsed = parseTarget(c.target);
        // A mismatch ends the whole test here, before *c.path below could read an empty optional.
        ASSERT_EQ(parsed.has_value(), c.path.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->path, *c.path);
        EXPECT_EQ(parsed->query, c.query);
    }
}

// The path comes in decoded, so its "?" and "%" must be escaped: "/a?b" left as it is would read
// as path "/a" with query "b". The query is still raw, so "&" and "=" stay, while spaces, control
// bytes and non-ASCII bytes are escaped, which keeps a line break out of the header.
TEST(RedirectLocation, EscapesThePathAndKeepsTheQueryAscii) {
    const struct {
        std::string_view path;
        std::optional<std::string_view> query;
        std::string_view location;
    } cases[] = {
        {"/toggle", std::nullopt, "/toggle"},
        {"/toggle", "x=1&y=2", "/toggle?x=1&y=2"},
        {"/toggle", "", "/toggle?"},
        {"/a b", std::nullopt, "/a%20b"},
        {"/a?b", std::nullopt, "/a%3Fb"},
        {"/50%", std::nullopt, "/50%25"},
        {"/\"<x>'", std::nullopt, "/%22%3Cx%3E'"},
        {"/caf\xC3\xA9", "q=\xC3\xA9", "/caf%C3%A9?q=%C3%A9"},
        {"/a", "x=\r\nSet-Cookie: y\x7f", "/a?x=%0D%0ASet-Cookie:%20y%7F"},
        {"/a:b@c;d=e,f+g$h&i!*()~-._", std::nullopt, "/a:b@c;d=e,f+g$h&i!*()~-._"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(redirectLocation(c.path, c.query), c.location);
    }
}

TEST(HtmlEscape, EscapesTheFiveSpecialCharacters) {
    // The "&" of a replacement such as "&lt;" must not be escaped a second time.
    EXPECT_EQ(htmlEscape(R"(/a?b=1&c="<'x'>")"), "/a?b=1&amp;c=&#34;&lt;&#39;x&#39;&gt;&#34;");
}

}  // namespace
}  // namespace wirelamp::http
