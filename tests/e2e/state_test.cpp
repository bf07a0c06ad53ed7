// What the probe's output tells, through the real binary: the page's quiet line and the JSON state for scripts.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace wirelamp::testing {
namespace {

using StateTest = ServiceTest;
using boost::beast::http::field;

const std::string key = "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=";

std::string peerLine(long long unixSeconds) { return key + "\t" + std::to_string(unixSeconds) + "\n"; }

// The quiet line under the status, or "" when the page has none.
std::string handshakeLine(const std::string& page) {
    static const std::regex line(R"re(<div class="handshake">([^<]*)</div>)re");
    std::smatch found;
    return std::regex_search(page, found, line) ? found[1].str() : "";
}

TEST_F(StateTest, ThePageAndTheStateSayWhatTheToolPrintedAndNothingOfOutputThatIsNotItsOwn) {
    const long long now = std::time(nullptr);
    std::string tooMuch;
    while (tooMuch.size() < 100 * 1024) tooMuch += peerLine(now);
    const struct {
        std::string_view name;
        bool up;
        std::optional<std::string> output;  // nullopt: the stand-in's own, a handshake as it runs
        std::string line;                   // a pattern
        std::string json;                   // a pattern
    } cases[] = {
        {"down", false, std::nullopt, "", R"(\{"up":false,"handshake":null\}\n)"},
        {"a handshake as it ran", true, std::nullopt, "Last handshake [0-2] s ago", R"(\{"up":true,"handshake":[0-2]\}\n)"},
        {"ten minutes ago: maybe idle", true, peerLine(now - 600),
         "Last handshake 10 min ago: WireGuard handshakes only while this host sends traffic, so an idle host looks "
         "like this too",
         R"(\{"up":true,"handshake":60[0-2]\}\n)"},
        {"never", true, peerLine(0), "The provider has not answered yet", R"(\{"up":true,"handshake":null\}\n)"},
        {"no peer", true, "", "The provider has not answered yet", R"(\{"up":true,"handshake":null\}\n)"},
        // Up as the exit status says; of the handshake, nothing.
        {"garbage", true, "interface: mullvad\n  listening port: 51820\n", "", R"(\{"up":true,"handshake":null\}\n)"},
        {"too much", true, tooMuch, "", R"(\{"up":true,"handshake":null\}\n)"},
    };
    Service service(sandbox);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.setTunnelUp(c.up);
        sandbox.setProbeOutput(c.output);
        const Reply page = get("/");
        ASSERT_EQ(page.result_int(), 200);
        EXPECT_NE(page.body().find(c.up ? "VPN UP</div>" : "VPN DOWN</div>"), std::string::npos);
        EXPECT_TRUE(std::regex_match(handshakeLine(page.body()), std::regex(c.line))) << handshakeLine(page.body());
        // Only while the provider has not answered does the page look again by itself.
        EXPECT_EQ(page.body().find(R"(<meta http-equiv="refresh" content="5">)") != std::string::npos,
                  c.line == "The provider has not answered yet");
        const Reply state = get("/state");
        ASSERT_EQ(state.result_int(), 200);
        EXPECT_TRUE(std::regex_match(state.body(), std::regex(c.json))) << state.body();
    }
    // One probe for each answer: a long or odd output is never asked again.
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>(2 * std::size(cases), "wg show mullvad latest-handshakes"));
}

TEST_F(StateTest, IsJsonForGetAndHeadNeverKeptAndReadableByNoOtherSite) {
    Service service(sandbox);
    sandbox.setTunnelUp(true);
    // No handshake yet: the same answer every time, where an age could tick over between requests.
    sandbox.setProbeOutput(key + "\t0\n");
    Connection connection;
    // Another site's page asking: no header lets its script read the answer.
    connection.send(requestText("GET", "/state?from=script", "Origin: http://example.com\r\n"));
    const Reply full = connection.read();
    EXPECT_EQ(full.result_int(), 200);
    EXPECT_EQ(full[field::content_type], "application/json");
    EXPECT_EQ(full[field::cache_control], "no-store");
    EXPECT_EQ(full["X-Content-Type-Options"], "nosniff");
    for (const auto& header : full)
        EXPECT_FALSE(std::string(header.name_string()).starts_with("Access-Control-")) << header.name_string();
    connection.send(requestText("HEAD", "/state"));
    const Reply head = connection.read(true);
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[field::content_type], "application/json");
    EXPECT_EQ(head[field::content_length], std::to_string(full.body().size()));
    // Had the HEAD sent a body, it would be read here in place of this answer.
    connection.send(requestText("GET", "/state"));
    EXPECT_EQ(connection.read().body(), full.body());
    EXPECT_EQ(sandbox.calls().size(), 3u);

    const struct {
        std::string_view method;
        std::string_view target;
        int status;
        std::string_view type;
    } requests[] = {
        {"POST", "/state", 405, "text/plain; charset=utf-8"},
        {"OPTIONS", "/state", 405, "text/plain; charset=utf-8"},
        {"PUT", "/state", 405, "text/plain; charset=utf-8"},
        {"GET", "/state/", 200, "text/html; charset=utf-8"},
        {"GET", "/states", 200, "text/html; charset=utf-8"},
    };
    for (const auto& r : requests) {
        SCOPED_TRACE(std::string(r.method) + " " + std::string(r.target));
        const Reply reply = exchange(requestText(r.method, r.target, "Content-Length: 0\r\n"));
        EXPECT_EQ(reply.result_int(), r.status);
        EXPECT_EQ(reply[field::content_type], r.type);
        if (r.status == 405) {
            EXPECT_EQ(reply[field::allow], "GET, HEAD");
        }
    }
    // A refused method runs nothing; the page's paths probe as ever.
    EXPECT_EQ(sandbox.calls().size(), 5u);
}

// Home Assistant's REST switch counts only a 2xx as done and follows no redirect: it asks for JSON.
TEST_F(StateTest, APressThatAcceptsOnlyJsonIsAnsweredWithTheStateItLeft) {
    Service service(sandbox);
    const std::string json = "Accept: application/json\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const struct {
        std::string_view name;
        std::string request;
        int status;
        std::string body;  // a pattern
    } presses[] = {
        {"up", requestText("POST", "/toggle", json + "Content-Length: 5\r\n") + "to=up", 200,
         R"(\{"up":true,"handshake":[0-2]\}\n)"},
        {"down", requestText("POST", "/toggle?to=down", json), 200, R"(\{"up":false,"handshake":null\}\n)"},
        {"the page's own button still gets the 303", requestText("POST", "/toggle?to=up", "Accept: text/html,*/*\r\n"),
         303, R"([\s\S]*)"},
        {"a GET switches nothing, whatever it accepts", requestText("GET", "/toggle?to=down", json), 303, R"([\s\S]*)"},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.name);
        const Reply reply = exchange(p.request);
        EXPECT_EQ(reply.result_int(), p.status);
        EXPECT_TRUE(std::regex_match(reply.body(), std::regex(p.body))) << reply.body();
        if (p.status == 200) {
            EXPECT_EQ(reply[field::content_type], "application/json");
        }
    }
    EXPECT_TRUE(sandbox.tunnelUp());
    // A failure is still the failure, as text: no JSON could say what went wrong.
    sandbox.setMode("wg-quick", "exit 1");
    const Reply failed = exchange(requestText("POST", "/toggle?to=down", json));
    EXPECT_EQ(failed.result_int(), 500);
    EXPECT_EQ(failed.body(), "exit status 1\n");
}

}  // namespace
}  // namespace wirelamp::testing
