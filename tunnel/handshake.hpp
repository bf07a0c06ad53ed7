// What `wg show mullvad latest-handshakes` says of the provider: how long since its newest handshake.
#pragma once

#include <chrono>
#include <string_view>
#include <variant>

namespace wirelamp::tunnel {

// The tool's output was cut at its cap, or is not in the tool's form: nothing is claimed.
struct HandshakeUnread {};
// No peer has had a handshake (the tool prints 0 for never), or there is no peer.
struct NoHandshakeYet {};
// How long ago the newest handshake was, in whole seconds.
using HandshakeAge = std::variant<HandshakeUnread, NoHandshakeYet, std::chrono::seconds>;

// The tool's whole output: one line per peer, its public key in base64, a tab, then the Unix
// seconds of its latest handshake. A handshake stamped after `now` (the clock was set back since)
// counts as just now.
[[nodiscard]] HandshakeAge handshakeAge(std::string_view output, std::chrono::sys_seconds now);

}  // namespace wirelamp::tunnel
