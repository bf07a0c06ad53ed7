// Whether a Host header names this machine the way only its own network can, the guard against DNS rebinding.
#include "web/local_name.hpp"

#include "web/public_suffix.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace wirelamp::web {
namespace {

// Reserved for private networks, or long used privately and never delegated (the root's keepers
// resolved in 2018 never to delegate "home" and "corp", for the home and office networks that use
// them): no registrar sells names under them, so no outsider can point one here. A router vendor's
// domain under a public top-level domain ("fritz.box") is not among them: whoever holds it in the
// public DNS decides where its names point for anyone whose resolver asks there.
constexpr std::string_view localSuffixes[] = {"local", "home.arpa", "internal", "lan", "localdomain", "home", "corp"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters (already lower-cased), digits and inner hyphens, at most 63 of them.
bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || isDigit(c) || c == '-'; });
}

// A last label that makes a browser read the whole name as an IPv4 address ("3232235778",
// "0xC0A80102", "1.0x2"): it would have sent the dotted quad instead.
bool isNumber(std::string_view label) {
    const auto isHex = [](char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); };
    if (label.starts_with("0x")) return std::all_of(label.begin() + 2, label.end(), isHex);
    return std::all_of(label.begin(), label.end(), isDigit);
}

// Lower-cased, without one trailing dot; empty when it is no plausible host name, or an IPv4 form
// that is not a dotted quad.
std::string normalName(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return {};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::string_view rest = lower;
    std::string_view label;
    for (;;) {
        const std::size_t dot = rest.find('.');
        label = rest.substr(0, dot);
        if (!isLabel(label)) return {};
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (isNumber(label)) return {};
    return lower;
}

bool isUnder(std::string_view name, std::string_view domain) {
    return name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.';
}

bool isPort(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "address" or "address%25zone" (RFC 6874; a bare "%" too), the brackets already gone.
bool isIpv6Literal(std::string_view literal) {
    const std::size_t percent = literal.find('%');
    if (percent != std::string_view::npos) {
        std::string_view zone = literal.substr(percent + 1);
        if (zone.starts_with("25")) zone.remove_prefix(2);
        const bool plausibleZone = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '%' || c == '-' ||
                   c == '.' || c == '_' || c == '~';
        });
        if (!plausibleZone) return false;
        literal = literal.substr(0, percent);
    }
    in6_addr address{};
    return ::inet_pton(AF_INET6, std::string(literal).c_str(), &address) == 1;
}

bool isIpv4Literal(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(name).c_str(), &address) == 1;
}

}  // namespace

bool isLocalName(std::string_view host, std::string_view ownHostName) {
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && !(after.front() == ':' && isPort(after.substr(1)))) return false;
        return isIpv6Literal(host.substr(1, close - 1));
    }

    std::string_view name = host;
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        if (!isPort(host.substr(colon + 1))) return false;
        name = host.substr(0, colon);
    }
    if (isIpv4Literal(name)) return true;
    const std::string normal = normalName(name);
    if (normal.empty()) return false;
    if (normal.find('.') == std::string::npos) return true;
    if (std::any_of(std::begin(localSuffixes), std::end(localSuffixes),
                    [&normal](std::string_view suffix) { return isUnder(normal, suffix); }))
        return true;

    const std::string own = normalName(ownHostName);
    if (own.empty()) return false;
    if (normal == own) return true;
    // Its siblings only where the domain they share is its holder's: under "duckdns.org" or
    // "co.uk" anyone can register a name and point it here, so only the full name counts there.
    const std::size_t firstDot = own.find('.');
    if (firstDot == std::string::npos) return false;
    const std::string_view domain = std::string_view(own).substr(firstDot + 1);
    return isUnder(normal, domain) && isPrivateDomain(domain);
}

}  // namespace wirelamp::web
