// What `wg show mullvad latest-handshakes` says of the provider: how long since its newest handshake.
#include "tunnel/handshake.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace wirelamp::tunnel {
namespace {

// A WireGuard key: 32 bytes in base64, so 43 symbols and one "=".
bool isPublicKey(std::string_view text) {
    constexpr std::size_t symbols = 43;
    if (text.size() != symbols + 1 || text.back() != '=') return false;
    return std::all_of(text.begin(), text.end() - 1, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

// Decimal digits alone, as the tool prints an unsigned number; nullopt for anything else.
std::optional<std::int64_t> unixSeconds(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

HandshakeAge handshakeAge(std::string_view output, std::chrono::sys_seconds now) {
    std::int64_t newest = 0;
    while (!output.empty()) {
        const std::size_t lineEnd = output.find('\n');
        if (lineEnd == std::string_view::npos) return HandshakeUnread{};  // cut short
        const std::string_view line = output.substr(0, lineEnd);
        output.remove_prefix(lineEnd + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos || !isPublicKey(line.substr(0, tab))) return HandshakeUnread{};
        const auto seconds = unixSeconds(line.substr(tab + 1));
        if (!seconds) return HandshakeUnread{};
        newest = std::max(newest, *seconds);
    }
    if (newest == 0) return NoHandshakeYet{};
    const std::int64_t ago = now.time_since_epoch().count() - newest;
    return std::chrono::seconds(std::max<std::int64_t>(ago, 0));
}

}  // namespace wirelamp::tunnel
