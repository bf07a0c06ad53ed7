// The toggle through the real binary: switching, the other methods, failures, and other sites.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace wirelamp::testing {
namespace {

using ToggleTest = ServiceTest;
using boost::beast::http::field;
using Clock = std::chrono::steady_clock;
using Calls = std::vector<std::string>;

void expectSeeOther(const Reply& reply) {
    EXPECT_EQ(reply.result_int(), 303);
    EXPECT_EQ(reply[field::location], "/");
    EXPECT_EQ(reply[field::cache_control], "no-store");
}

void expectError(const Reply& reply, int status, std::string_view message) {
    EXPECT_EQ(reply.result_int(), status);
    EXPECT_EQ(reply[field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(reply.count(field::location), 0u);
    EXPECT_EQ(reply[field::cache_control], "no-store");
    EXPECT_EQ(reply.body(), std::string(message) + "\n");
}

Reply post(std::string_view target = "/toggle", std::string_view headers = {}) {
    return exchange(requestText("POST", target, headers));
}

TEST_F(ToggleTest, PostBringsTheTunnelUpThenDown) {
    Service service(sandbox);
    const Reply up = post("/toggle?x=1");
    expectSeeOther(up);
    EXPECT_EQ(up.count(field::content_type), 0u);
    EXPECT_EQ(up.body(), "");
    EXPECT_TRUE(sandbox.tunnelUp());

    expectSeeOther(post());
    EXPECT_FALSE(sandbox.tunnelUp());
    EXPECT_EQ(sandbox.calls(), (Calls{"wg show mullvad", "wg-quick up mullvad", "wg show mullvad",
                                      "wg-quick down mullvad"}));
}

// Each press names the state its button showed; the tunnel may have got there since.
TEST_F(ToggleTest, APressForTheStateTheTunnelIsInRunsNothing) {
    Service service(sandbox);
    const struct {
        std::string_view target;
        std::string_view headers;
        int status;
        Calls added;
        bool upAfter;
    } presses[] = {
        {"/toggle?to=up", "", 303, {"wg show mullvad", "wg-quick up mullvad"}, true},
        // A second tab, loaded while the tunnel was down, asks for up again.
        {"/toggle?to=up", "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", 303, {"wg show mullvad"},
         true},
        {"/toggle?to=down", "", 303, {"wg show mullvad", "wg-quick down mullvad"}, false},
        {"/toggle?x=1&to=down", "", 303, {"wg show mullvad"}, false},
        // Neither state: refused before anything is probed, and after the other site's refusal.
        {"/toggle?to=on", "", 400, {}, false},
        {"/toggle?to=up&to=down", "", 400, {}, false},
        {"/toggle?to=on", "Origin: http://evil.example\r\n", 403, {}, false},
        // No state named: the flip of old.
        {"/toggle", "", 303, {"wg show mullvad", "wg-quick up mullvad"}, true},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(std::string(p.target) + " " + std::string(p.headers));
        Calls expected = sandbox.calls();
        expected.insert(expected.end(), p.added.begin(), p.added.end());
        const Reply reply = post(p.target, p.headers);
        if (p.status == 303) expectSeeOther(reply);
        if (p.status == 400) expectError(reply, 400, "unknown state: ask for to=up or to=down");
        EXPECT_EQ(reply.result_int(), p.status);
        EXPECT_EQ(sandbox.calls(), expected);
        EXPECT_EQ(sandbox.tunnelUp(), p.upAfter);
    }
}

TEST_F(ToggleTest, OtherMethodsAreSentToThePageAndRunNothing) {
    Service service(sandbox);
    const struct {
        std::string_view method;
        std::string_view contentType;
        std::string_view body;
    } cases[] = {
        {"GET", "text/html; charset=utf-8", "<a href=\"/\">See Other</a>.\n\n"},
        {"HEAD", "text/html; charset=utf-8", ""},
        {"PUT", "", ""},
        {"DELETE", "", ""},
        {"OPTIONS", "", ""},
        {"post", "", ""},
        {"Post", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const Reply reply = exchange(requestText(c.method, "/toggle?to=up"), c.method == "HEAD");
        expectSeeOther(reply);
        EXPECT_EQ(reply[field::content_type], c.contentType);
        EXPECT_EQ(reply.body(), c.body);
    }
    EXPECT_TRUE(sandbox.calls().empty());
}

TEST_F(ToggleTest, AFailedSwitchIsAnsweredWithTheToolsFailure) {
    const std::filesystem::path onlyWg = sandbox.root / "only-wg";
    sandbox.installTool(onlyWg, "wg");
    sandbox.installTool(sandbox.root / "rel", "wg-quick");
    const std::filesystem::path broken = sandbox.root / "broken";
    std::filesystem::create_directories(broken);
    const auto writeTool = [](const std::filesystem::path& file, std::string_view content) {
        std::ofstream(file) << content;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    writeTool(broken / "wg-quick", "#!/nonexistent/interpreter\n");
    const std::filesystem::path garbage = sandbox.root / "garbage";
    std::filesystem::create_directories(garbage);
    writeTool(garbage / "wg-quick", "not a program\n");
    const std::string bin = sandbox.bin.string();

    const struct {
        std::string_view name;
        std::string mode;
        std::string path;
        std::string message;
    } cases[] = {
        {"exit 1", "exit 1", bin, "exit status 1"},
        {"exit 42", "exit 42", bin, "exit status 42"},
        {"killed", "signal 9", bin, "signal: killed"},
        {"terminated", "signal 15", bin, "signal: terminated"},
        {"missing", "", onlyWg.string(), R"(exec: "wg-quick": executable file not found in $PATH)"},
        {"relative", "", "rel:" + bin,
         R"(exec: "wg-quick": cannot run executable found relative to current directory)"},
        {"no interpreter", "", broken.string() + ":" + bin,
         "fork/exec " + (broken / "wg-quick").string() + ": no such file or directory"},
        {"not a program", "", garbage.string() + ":" + bin,
         "fork/exec " + (garbage / "wg-quick").string() + ": exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // qemu-user runs glibc's CLONE_VFORK spawn as a plain fork, so a program that cannot be
        // executed ends a child with 127 there, where a real kernel hands the spawn its error.
        if (underEmulation() && c.message.starts_with("fork/exec")) continue;
        sandbox.setMode("wg-quick", c.mode);
        Service service(sandbox, {.path = c.path});
        expectError(post(), 500, c.message);
        EXPECT_FALSE(sandbox.tunnelUp());
    }
}

TEST_F(ToggleTest, OnlyThePagesOwnOriginMaySwitch) {
    Service service(sandbox);
    const struct {
        std::string_view headers;
        bool switches;
    } cases[] = {
        {"Origin: http://evil.example\r\n", false},
        {"Origin: null\r\n", false},
        {"Origin: http://127.0.0.1:8080\r\n", false},
        {"Sec-Fetch-Site: cross-site\r\n", false},
        {"Sec-Fetch-Site: same-site\r\nOrigin: http://127.0.0.1\r\n", false},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://127.0.0.1\r\n", true},
        {"Sec-Fetch-Site: none\r\n", true},
        {"Origin: http://127.0.0.1\r\n", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const Calls before = sandbox.calls();
        const Reply reply = post("/toggle", c.headers);
        if (c.switches) {
            expectSeeOther(reply);
            EXPECT_EQ(sandbox.calls().size(), before.size() + 2);
        } else {
            expectError(reply, 403, "cross-origin request refused");
            EXPECT_EQ(sandbox.calls(), before);
        }
    }
    EXPECT_TRUE(service.log().ends_with("Listening on :80\n"));
}

TEST_F(ToggleTest, BrowsersMaySwitchOnlyByANameOfTheHostsOwnNetwork) {
    // The host's name is this test's own, in a UTS namespace that the service inherits.
    if (::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "unshare(CLONE_NEWUTS): " << std::strerror(errno);
    constexpr std::string_view hostName = "lamp.example.org";
    ASSERT_EQ(::sethostname(hostName.data(), hostName.size()), 0) << std::strerror(errno);
    Service service(sandbox);
    constexpr std::string_view rebound = "Origin: http://attacker.example\r\nSec-Fetch-Site: same-origin\r\n";
    const struct {
        std::string_view host;
        std::string_view headers;
        bool switches;
    } cases[] = {
        // What a browser sends once attacker.example has been re-pointed at this host.
        {"attacker.example", rebound, false},
        {"attacker.example", "Sec-Fetch-Site: same-origin\r\n", false},
        {"attacker.example", "Origin: http://attacker.example\r\n", false},
        {"attacker.example:80", "Origin: http://attacker.example:80\r\n", false},
        {"", "Sec-Fetch-Site: same-origin\r\n", false},
        // Scripts send neither header: any name, as before.
        {"attacker.example", "", true},
        {"192.168.1.20", "Origin: http://192.168.1.20\r\nSec-Fetch-Site: same-origin\r\n", true},
        {"[fd00::20]:80", "Origin: http://[fd00::20]:80\r\n", true},
        {"lamp", "Origin: http://lamp\r\n", true},
        {"lamp.local", "Origin: http://lamp.local\r\n", true},
        {"lamp.example.org", "Origin: http://lamp.example.org\r\n", true},
        {"vpn.example.org", "Origin: http://vpn.example.org\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " | " + std::string(c.headers));
        const Calls before = sandbox.calls();
        const Reply reply = exchange("POST /toggle HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\n" +
                                     std::string(c.headers) + "\r\n");
        if (c.switches) {
            expectSeeOther(reply);
            EXPECT_EQ(sandbox.calls().size(), before.size() + 2);
        } else {
            expectError(reply, 403,
                        "host name refused: to switch, open this page by the host's IP address or local name, "
                        "such as http://192.168.1.2/ or http://myhost/");
            EXPECT_EQ(sandbox.calls(), before);
        }
    }
}

TEST_F(ToggleTest, SlowPressesForTheSameStateOverlapAgreeAndDelayNoPage) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 1500");
    auto first = std::async(std::launch::async, [] { return post("/toggle?to=up"); });
    auto second = std::async(std::launch::async, [] { return post("/toggle?to=up"); });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    const auto switches = [this] {
        const Calls calls = sandbox.calls();
        return std::count(calls.begin(), calls.end(), "wg-quick up mullvad");
    };
    while (switches() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const auto start = Clock::now();
    EXPECT_EQ(get("/").result_int(), 200);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    // Both saw the tunnel down before either switched, so both ran `up`: nothing serialises them.
    // The later one failed on the tunnel the earlier one made, and still reports what was asked.
    expectSeeOther(first.get());
    expectSeeOther(second.get());
    EXPECT_EQ(switches(), 2);
    EXPECT_TRUE(sandbox.tunnelUp());
}

}  // namespace
}  // namespace wirelamp::testing
