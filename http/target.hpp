// Pure decisions about a request target: its path, its canonical form, and the URL to redirect to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wirelamp::http {

struct ParsedTarget {
    std::string path;                       // percent-decoded
    std::optional<std::string_view> query;  // raw, present when the target holds a "?"
};

// Splits an origin-form or absolute-form target; nullopt when the path holds an invalid
// percent-escape.
[[nodiscard]] std::optional<ParsedTarget> parseTarget(std::string_view target);

// Leading slash added, slash runs folded, "." dropped, ".." removing the segment before it,
// a trailing slash kept.
[[nodiscard]] std::string canonicalPath(std::string_view path);

// The Location of a redirect to `path`: escaped as in a URL, then "?" and the raw query with
// anything but printable ASCII escaped.
[[nodiscard]] std::string redirectLocation(std::string_view path, std::optional<std::string_view> query);

// A field of an application/x-www-form-urlencoded query or body, decoded as browsers do: "%XX"
// escapes, "+" a space, and a "%" not followed by two hex digits left as it is.
[[nodiscard]] std::string formDecode(std::string_view text);

// Escapes the five characters that are special in HTML text and attributes.
[[nodiscard]] std::string htmlEscape(std::string_view text);

}  // namespace wirelamp::http
