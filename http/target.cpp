// Pure decisions about a request target: its path, its canonical form, and the URL to redirect to.
#include "http/target.hpp"

#include <algorithm>
#include <vector>

namespace wirelamp::http {
namespace {

constexpr std::string_view hexDigits = "0123456789ABCDEF";

// The digit's value, 0 to 15, or -1 for anything else, which decode() tests for by sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// How escapes are read: a path's strictly, a form's as browsers read them.
enum class Escapes { strict, form };

// "%XX" decoded. Strict: nullopt for a "%" without two hex digits after it. Form: "+" is a space,
// and such a "%" stays as it is.
std::optional<std::string> decode(std::string_view text, Escapes escapes) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (escapes == Escapes::form && text[i] == '+') {
            decoded.push_back(' ');
            continue;
        }
        // The bounds test comes first, so a "%" with fewer than two characters after it gives -1
        // without reading past the end; `low` in turn looks at its digit only once `high` is
        // valid.
        const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high < 0 ? -1 : hexValue(text[i + 2]);
        if (low >= 0) {
            // "%4a" gives 4 * 16 + 10 = 74, "J". The result is not scanned again, so "%2541"
            // becomes "%41" and stops there.
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (text[i] == '%' && escapes == Escapes::strict) {
            return std::nullopt;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<std::string> percentDecode(std::string_view text) { return decode(text, Escapes::strict); }

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// The path part of an absolute-form target ("http://host/path"), or the target as it stands.
std::string_view pathPart(std::string_view beforeQuery) {
    const std::size_t schemeEnd = beforeQuery.find("://");
    // A leading "/" means origin form, even when "://" turns up later in the path.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0 || beforeQuery.front() == '/') return beforeQuery;
    for (char c : beforeQuery.substr(0, schemeEnd))
        if (!isSchemeChar(c)) return beforeQuery;
    const std::string_view afterScheme = beforeQuery.substr(schemeEnd + 3);
    const std::size_t pathStart = afterScheme.find('/');
    return pathStart == std::string_view::npos ? std::string_view{} : afterScheme.substr(pathStart);
}

// pchar of RFC 3986 plus "/": everything else is percent-escaped.
bool staysInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// `c` must be unsigned: a byte such as 0xE9 then shifts to 14 and gives "%E9", where a negative
// char would index outside the digits.
void appendEscaped(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(hexDigits[c >> 4]);
    out.push_back(hexDigits[c & 0xF]);
}

}  // namespace

std::optional<ParsedTarget> parseTarget(std::string_view target) {
    const std::size_t questionMark = target.find('?');
    // The split at the first "?" comes before decoding, so an escaped "%3F" stays part of the
    // path. Without a "?", substr takes the whole target.
    std::optional<std::string> path = percentDecode(pathPart(target.substr(0, questionMark)));
    if (!path) return std::nullopt;
    ParsedTarget parsed{std::move(*path), std::nullopt};
    // A view into `target`, whose characters must outlive the result; the path is a copy of its
    // own. "/a?" gives an empty query, not an absent one.
    if (questionMark != std::string_view::npos) parsed.query = target.substr(questionMark + 1);
    return parsed;
}

// Works on a decoded path with a stack of segments: "/a//b/./../c/" pushes a and b, drops b at
// "..", pushes c, and comes out as "/a/c/".
std::string canonicalPath(std::string_view path) {
    std::vector<std::string_view> segments;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "..") {
            // At the root there is nothing to remove, so "/../a" becomes "/a".
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        // After the last segment `end` is the path's size, so this steps beyond it and ends the
        // loop.
        start = end + 1;
    }
    std::string canonical;
    canonical.reserve(path.size() + 1);
    for (std::string_view segment : segments) canonical.append("/").append(segment);
    // The emptiness test must stay first: it covers an empty path, on which back() would be
    // undefined, and keeps "/" from becoming "//".
    if (canonical.empty() || (path.back() == '/')) canonical.push_back('/');
    return canonical;
}

// Takes the path decoded: a "%" in it is escaped again as "%25", while one in the raw query passes
// unchanged.
std::string redirectLocation(std::string_view path, std::optional<std::string_view> query) {
    std::string location;
    location.reserve(path.size() + (query ? query->size() + 1 : 0));
    for (unsigned char c : path) {
        if (staysInPath(c))
            location.push_back(static_cast<char>(c));
        else
            appendEscaped(location, c);
    }
    if (query) {
        location.push_back('?');
        // The raw query goes out as the client sent it, but a header holds printable ASCII only.
        for (unsigned char c : *query) {
            // Space and control characters fall outside the range, so a CR goes out as "%0D" and
            // cannot end the header line.
            if (c > 0x20 && c < 0x7f)
                location.push_back(static_cast<char>(c));
            else
                appendEscaped(location, c);
        }
    }
    return location;
}

// One pass over the input, so the "&" of an entity just written is not escaped in its turn.
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&#34;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

// The dereference relies on decode() returning nullopt in strict mode only.
std::string formDecode(std::string_view text) { return *decode(text, Escapes::form); }

}  // namespace wirelamp::http
