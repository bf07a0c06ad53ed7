// The status page: its text for either tunnel state, prepared once, and the handler that serves it.
#include "web/page.hpp"

#include "tunnel/wireguard.hpp"

namespace wirelamp::web {

std::string page(PageData data) {
    const auto pick = [&data](const char* up, const char* down) { return data.Up ? up : down; };
    std::string text = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>Wirelamp</title>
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
</style>
</head>
<body>
<div class="card">
  <div class="status )";
    text.append(pick("up", "down"))
        .append(R"("><span class="dot )")
        .append(pick("dot-up", "dot-down"))
        .append(R"("></span>)")
        .append(pick("VPN UP", "VPN DOWN"))
        .append(R"(</div>
  <form method="POST" action="/toggle?to=)")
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

const PreparedPage& tmpl() {
    static const PreparedPage prepared{page({.Up = true}), page({.Up = false})};
    return prepared;
}

namespace {

// Nothing but the inline style sheet, admitted by its SHA-256: edit the sheet and this hash must
// follow, or browsers draw the page unstyled (the browser test checks its colours). No frames, so
// no other site can lay the button under a click of its own.
constexpr std::string_view pagePolicy =
    "default-src 'none'; style-src 'sha256-GL9294F0Ol3X2r7s0qwSREz9rv1vVFuWfMtUWcQeVIQ='; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace

boost::asio::awaitable<http::Response> handleStatus(const http::Request&, const http::Devices::Hold&) {
    using http::beast_http::field;
    const bool up = co_await tunnel::vpnUp();
    http::Response response;
    response.result(http::beast_http::status::ok);
    response.set(field::content_type, "text/html; charset=utf-8");
    // A page kept by a cache or the back button would show a state the tunnel has left.
    response.set(field::cache_control, "no-store");
    response.set("Content-Security-Policy", pagePolicy);
    response.set(field::x_frame_options, "DENY");  // for browsers that predate frame-ancestors
    // HTML as labelled, never sniffed into anything else; the error answers say the same.
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = up ? tmpl().up : tmpl().down;
    co_return response;
}

}  // namespace wirelamp::web
