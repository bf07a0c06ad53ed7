// The status page: its text for what the probe found, and the handler that serves it.
#include "web/page.hpp"

#include "http/answers.hpp"
#include "tunnel/wireguard.hpp"

#include <chrono>
#include <string>
#include <variant>

namespace wirelamp::web {

namespace {

// Written as people say it: "42 s", "2 min", "5 h", "3 days".
std::string spokenAge(std::chrono::seconds age) {
    const long long seconds = age.count();
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 60 * 60) return std::to_string(seconds / 60) + " min";
    if (seconds < 48 * 60 * 60) return std::to_string(seconds / (60 * 60)) + " h";
    return std::to_string(seconds / (24 * 60 * 60)) + " days";
}

// WireGuard renews a handshake every two minutes while traffic flows: one older than this is
// either an idle host or a provider that stopped answering.
constexpr std::chrono::seconds freshHandshake{180};

// The line under the status while the tunnel is up; none when the handshake could not be read.
std::string handshakeLine(const tunnel::HandshakeAge& handshake) {
    if (std::holds_alternative<tunnel::NoHandshakeYet>(handshake)) return "The provider has not answered yet";
    const auto* age = std::get_if<std::chrono::seconds>(&handshake);
    if (!age) return {};
    std::string line = "Last handshake " + spokenAge(*age) + " ago";
    if (*age >= freshHandshake)
        line += ": WireGuard handshakes only while this host sends traffic, so an idle host looks like this too";
    return line;
}

}  // namespace

std::string page(const PageData& data) {
    const auto pick = [&data](const char* up, const char* down) { return data.Up ? up : down; };
    const std::string line = data.Up ? handshakeLine(data.Handshake) : std::string();
    // Right after "Turn VPN On" the provider has not answered for a moment: the page looks again
    // by itself until it has, so the visitor sees the answer come.
    const bool waiting = data.Up && std::holds_alternative<tunnel::NoHandshakeYet>(data.Handshake);
    std::string text = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
)";
    if (waiting) text.append("<meta http-equiv=\"refresh\" content=\"5\">\n");
    text.append(R"(<title>Wirelamp</title>
<style>
  * { box-sizing: border-box; margin: 0; padding: 0; }
  body { font-family: system-ui, sans-serif; display: flex; flex-direction: column; align-items: center; justify-content: center; min-height: 100vh; background: #111; color: #eee; }
  .card { background: #1e1e1e; border-radius: 16px; padding: 48px 64px; text-align: center; box-shadow: 0 4px 32px rgba(0,0,0,0.5); }
  .status { font-size: 2rem; font-weight: 700; margin-bottom: 32px; }
  .up { color: #4ade80; }
  .down { color: #f87171; }
  .dot { display: inline-block; width: 14px; height: 14px; border-radius: 50%; margin-right: 10px; vertical-align: middle; }
  .dot-up { background: #4ade80; box-shadow: 0 0 8px #4ade80; }
  .dot-down { background: #f87171; box-shadow: 0 0 8px #f87171; }
  form { margin: 0; }
  button { padding: 14px 40px; font-size: 1rem; border: none; border-radius: 8px; cursor: pointer; font-weight: 600; transition: opacity .2s; }
  button:hover { opacity: .85; }
  .btn-up { background: #f87171; color: #111; }
  .btn-down { background: #4ade80; color: #111; }
  .handshake { max-width: 20rem; margin: -20px auto 28px; font-size: .9rem; line-height: 1.4; color: #9ca3af; }
</style>
</head>
<body>
<div class="card">
  <div class="status )")
        .append(pick("up", "down"))
        .append(R"("><span class="dot )")
        .append(pick("dot-up", "dot-down"))
        .append(R"("></span>)")
        .append(pick("VPN UP", "VPN DOWN"))
        .append("</div>\n");
    if (!line.empty()) text.append(R"(  <div class="handshake">)").append(line).append("</div>\n");
    text.append(R"(  <form method="POST" action="/toggle?to=)")
        .append(pick("down", "up"))
        .append(R"("><button type="submit" class=")")
        .append(pick("btn-up", "btn-down"))
        .append(R"(">)")
        .append(pick("Turn VPN Off", "Turn VPN On"))
        .append(R"(</button></form>
</div>
</body>
</html>
)");
    return text;
}

namespace {

// Nothing but the inline style sheet, admitted by its SHA-256: edit the sheet and this hash must
// follow, or browsers draw the page unstyled (the browser test checks its colours). No frames, so
// no other site can lay the button under a click of its own.
constexpr std::string_view pagePolicy =
    "default-src 'none'; style-src 'sha256-NdGZdELYOfxD8L0/sQeVBiCLEKYdQiYGCi3PpHURqVk='; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace

boost::asio::awaitable<http::Response> handleStatus(const http::Request&, const http::Devices::Hold&) {
    using http::beast_http::field;
    const tunnel::TunnelReading reading = co_await tunnel::readTunnel();
    http::Response response = http::liveAnswer(
        "text/html; charset=utf-8",
        page({.Up = reading.state == tunnel::TunnelState::up, .Handshake = reading.handshake}));
    response.set("Content-Security-Policy", pagePolicy);
    response.set(field::x_frame_options, "DENY");  // for browsers that predate frame-ancestors
    co_return response;
}

}  // namespace wirelamp::web
