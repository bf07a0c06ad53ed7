// The toggle through the real binary: switching, the other methods, failures, other sites, and
// presses that overlap or come one after another from one device.
#include "http/devices.hpp"
#include "support/client.hpp"
#include "support/presses.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace wirelamp::testing {
namespace {

using ToggleTest = ServiceTest;
using boost::beast::http::field;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

// Another device than this host's own 127.0.0.1, whose presses take none of this host's places.
const boost::asio::ip::address_v4 otherDevice = boost::asio::ip::make_address_v4("127.0.0.2");
// How many presses one device may have waiting or under way.
constexpr std::size_t pressCap = http::DeviceCaps{}.presses;

// How many of `calls` ran `wg-quick`.
std::size_t switches(const Calls& calls) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("wg-quick"); }));
}

// The stand-in's mode for a switch that takes `native` on a native build.
std::string sleepFor(std::chrono::milliseconds native) { return "sleep " + std::to_string(scaled(native).count()); }

// Both a switch that worked and a method that cannot switch are answered this way. Looking up an
// absent field gives an empty string, so a missing header fails these comparisons too.
void expectSeeOther(const Reply& reply) {
    EXPECT_EQ(reply.result_int(), 303);
    EXPECT_EQ(reply[field::location], "/");
    EXPECT_EQ(reply[field::cache_control], "no-store");
}

// `message` comes without its line end; the body must be exactly that text plus one newline. The
// absent Location keeps a failure from sending the browser back to the page as if it had worked.
void expectError(const Reply& reply, int status, std::string_view message) {
    EXPECT_EQ(reply.result_int(), status);
    EXPECT_EQ(reply[field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(reply.count(field::location), 0u);
    EXPECT_EQ(reply[field::cache_control], "no-store");
    EXPECT_EQ(reply.body(), std::string(message) + "\n");
}

// Each call goes over a connection of its own. `headers` holds whole lines, each ending in \r\n,
// because requestText puts the blank line directly after them.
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
    // Each switch ends with a probe that finds the tunnel where it was asked.
    EXPECT_EQ(sandbox.calls(), (Calls{"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes", "wg show mullvad latest-handshakes",
                                      "wg-quick down mullvad", "wg show mullvad latest-handshakes"}));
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
        {"/toggle?to=up", "", 303, {"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes"}, true},
        // A second tab, loaded while the tunnel was down, asks for up again.
        {"/toggle?to=up", "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", 303, {"wg show mullvad latest-handshakes"},
         true},
        {"/toggle?to=down", "", 303, {"wg show mullvad latest-handshakes", "wg-quick down mullvad", "wg show mullvad latest-handshakes"}, false},
        {"/toggle?x=1&to=down", "", 303, {"wg show mullvad latest-handshakes"}, false},
        // Neither state: refused before anything is probed, and after the other site's refusal.
        {"/toggle?to=on", "", 400, {}, false},
        {"/toggle?to=up&to=down", "", 400, {}, false},
        {"/toggle?to=on", "Origin: http://evil.example\r\n", 403, {}, false},
        // No state named: the flip of old.
        {"/toggle", "", 303, {"wg show mullvad latest-handshakes", "wg-quick up mullvad", "wg show mullvad latest-handshakes"}, true},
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

// The target asks for up while the tunnel is down, so a method wrongly taken for POST would leave
// calls in the log. The rows "post" and "Post" hold the service to method names being
// case-sensitive.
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
        // The parser has to be told that this answers a HEAD, or it would wait for the body that
        // the headers may announce.
        const Reply reply = exchange(requestText(c.method, "/toggle?to=up"), c.method == "HEAD");
        expectSeeOther(reply);
        // An empty contentType in the table stands for no such header, since the lookup of an
        // absent field is empty as well.
        EXPECT_EQ(reply[field::content_type], c.contentType);
        EXPECT_EQ(reply.body(), c.body);
    }
    // One check after the loop covers all the rows, because every run of a tool adds to the log.
    EXPECT_TRUE(sandbox.calls().empty());
}

// The rows with a mode let wg-quick start and then exit or die; the others make it fail before it
// runs. In both kinds the interface is never added, so every row finds the tunnel down and tries
// to bring it up.
TEST_F(ToggleTest, AFailedSwitchIsAnsweredWithTheToolsFailure) {
    // This directory gets wg but no wg-quick, so the probe can run and the search for the
    // switching tool is what fails.
    const std::filesystem::path onlyWg = sandbox.root / "only-wg";
    sandbox.installTool(onlyWg, "wg");
    sandbox.installTool(sandbox.root / "rel", "wg-quick");
    const std::filesystem::path broken = sandbox.root / "broken";
    std::filesystem::create_directories(broken);
    // The temporary stream is closed at the end of its statement, so the content is written out,
    // and the file no longer open for writing, before anything executes it. The execute permission
    // lets the attempt get as far as the content.
    const auto writeTool = [](const std::filesystem::path& file, std::string_view content) {
        std::ofstream(file) << content;
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    };
    // The script exists and is executable, but its interpreter does not exist. The kernel reports
    // that as ENOENT, hence "no such file or directory" about a file that is there.
    writeTool(broken / "wg-quick", "#!/nonexistent/interpreter\n");
    const std::filesystem::path garbage = sandbox.root / "garbage";
    std::filesystem::create_directories(garbage);
    // With neither a #! line nor a binary header, the kernel answers ENOEXEC. Falling back to a
    // shell, as execvp does, would run the text as a script and give a different message.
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
        // Set for the rows with an empty mode too: the sandbox outlives the rows, and the "signal
        // 15" of one must not decide how the next one ends.
        sandbox.setMode("wg-quick", c.mode);
        // PATH is given to the service when it starts, so each row needs a service of its own. It
        // goes out of scope before the next row starts another on the same port.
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
        // No state is named, so every permitted row really switches, whichever way the rows before
        // it left the tunnel. That is what makes three calls the right number each time.
        const Reply reply = post("/toggle", c.headers);
        if (c.switches) {
            expectSeeOther(reply);
            EXPECT_EQ(sandbox.calls().size(), before.size() + 3);  // probe, switch, probe
        } else {
            expectError(reply, 403, "cross-origin request refused");
            // An unchanged log shows that the refusal comes before even the first probe.
            EXPECT_EQ(sandbox.calls(), before);
        }
    }
    // The startup line is still the last one, so neither the refusals nor the switches wrote
    // anything to the log.
    EXPECT_TRUE(service.log().ends_with("Listening on :80\n"));
}

// In the refused rows an Origin, where there is one, agrees with Host, so comparing the two would
// let them pass. The name in Host has to be judged by itself.
TEST_F(ToggleTest, BrowsersMaySwitchOnlyByANameOfTheHostsOwnNetwork) {
    // The host's name is this test's own, in a UTS namespace that the service inherits.
    if (::unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "unshare(CLONE_NEWUTS): " << std::strerror(errno);
    // The domain part matters: vpn.example.org is accepted as a sibling of this name, while a bare
    // name, a .local name or an IP address does not depend on it.
    constexpr std::string_view hostName = "lamp.example.org";
    // Started after unshare, because a process gets its UTS namespace when it is created. Sharing
    // it lets the sethostname calls below reach the running service.
    Service service(sandbox);
    constexpr std::string_view rebound = "Origin: http://attacker.example\r\nSec-Fetch-Site: same-origin\r\n";
    const struct {
        std::string_view host;
        std::string_view headers;
        bool switches;
        std::string_view ownName = {};  // the host's name while it is sent; empty: hostName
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
        // Under a dynamic-DNS domain anyone can register a sibling: only the host's own name.
        {"mylamp.duckdns.org", "Origin: http://mylamp.duckdns.org\r\n", true, "mylamp.duckdns.org"},
        {"evil.duckdns.org", "Origin: http://evil.duckdns.org\r\n", false, "mylamp.duckdns.org"},
    };
    for (const auto& c : cases) {
        const std::string_view name = c.ownName.empty() ? hostName : c.ownName;
        // The name changes while the same service keeps running, so the rows pass only if the
        // service uses the current name and not one remembered from its start.
        ASSERT_EQ(::sethostname(name.data(), name.size()), 0) << std::strerror(errno);
        SCOPED_TRACE(std::string(c.host) + " | " + std::string(c.headers));
        const Calls before = sandbox.calls();
        const Reply reply = exchange("POST /toggle HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\n" +
                                     std::string(c.headers) + "\r\n");
        if (c.switches) {
            expectSeeOther(reply);
            EXPECT_EQ(sandbox.calls().size(), before.size() + 3);  // probe, switch, probe
        } else {
            expectError(reply, 403,
                        "host name refused: to switch, open this page by the host's IP address or local name, "
                        "such as http://192.168.1.2/ or http://myhost/");
            EXPECT_EQ(sandbox.calls(), before);
        }
    }
}

// Wherever a caller puts the asked state: the query, percent-encoded or not, or a form body.
TEST_F(ToggleTest, TheAskedStateIsReadFromTheQueryOrAFormBodyAndAnUnreadableOneRunsNothing) {
    Service service(sandbox);
    // Content-Length is taken from the body itself, so the service knows where the form ends
    // although the connection stays open.
    const auto withBody = [](std::string_view target, std::string_view type, std::string_view body) {
        return requestText("POST", target,
                           "Content-Type: " + std::string(type) + "\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n") +
               std::string(body);
    };
    constexpr std::string_view form = "application/x-www-form-urlencoded";
    // 12 + 2000 = 2012 bytes, with a valid to=down at the front: reading only the beginning of the
    // form would accept it, and the 413 shows that it is refused as a whole.
    const std::string longForm = "to=down&pad=" + std::string(2000, 'x');
    const struct {
        std::string request;
        int status;
        std::string_view message;
        bool upBefore;
        bool upAfter;
        // How many times wg-quick may run; probes are not counted. In the row with t%6F the escape
        // is the letter o, so it asks for down on a down tunnel and expects none.
        std::size_t switches;
    } cases[] = {
        // curl -d to=down on a down tunnel: it stays down (a flip would have brought it up).
        {withBody("/toggle", form, "to=down"), 303, "", false, false, 0},
        {withBody("/toggle", form, "to=down"), 303, "", true, false, 1},
        {withBody("/toggle", "application/x-www-form-urlencoded; charset=UTF-8", "x=1&to=up"), 303, "", false, true,
         1},
        {requestText("POST", "/toggle?t%6F=down"), 303, "", false, false, 0},
        {withBody("/toggle?to=up", form, "to=down"), 400, "unknown state: ask for to=up or to=down", false, false, 0},
        {withBody("/toggle", form, longForm), 413, "form too large: send to=up or to=down", false, false, 0},
        {withBody("/toggle", "application/json", R"({"to":"down"})"), 415,
         "unsupported body: send to=up or to=down in the query or as application/x-www-form-urlencoded", false,
         false, 0},
        {withBody("/toggle?to=down", "application/json", R"({"to":"up"})"), 303, "", true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The state is set directly, so unlike the presses above these rows do not depend on their
        // order.
        sandbox.setTunnelUp(c.upBefore);
        const Calls before = sandbox.calls();
        const Reply reply = exchange(c.request);
        if (c.status == 303)
            expectSeeOther(reply);
        else
            expectError(reply, c.status, c.message);
        const Calls after = sandbox.calls();
        // Only calls logged since `before` are counted. Going from up to down adds a probe, a
        // wg-quick and a probe, which gives 1.
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(after.begin() + static_cast<std::ptrdiff_t>(before.size()),
                                                         after.end(),
                                                         [](const std::string& call) {
                                                             return call.starts_with("wg-quick");
                                                         })),
                  c.switches);
        EXPECT_EQ(sandbox.tunnelUp(), c.upAfter);
    }
}

// A press waiting for its turn that a later one overtakes is told what the later one asked.
TEST_F(ToggleTest, AnOvertakenPressIsToldWhatTheLaterOneAsked) {
    Service service(sandbox);
    const struct {
        std::string_view waiting;
        std::string_view later;
        std::string_view told;
    } cases[] = {
        {"up", "down", "not done: a later press asked for the tunnel down"},
        {"down", "", "not done: a later press asked to switch the tunnel"},
        {"", "up", "not done: a later press asked for the tunnel up"},
    };
    for (const auto& c : cases) {
        const auto named = [](std::string_view state) { return state.empty() ? std::string("a flip") : std::string(state); };
        SCOPED_TRACE(named(c.waiting) + " overtaken by " + named(c.later));
        // A flip runs first: no later press joins it, whatever it asks.
        sandbox.setMode("wg-quick", sleepFor(500ms));
        const std::size_t before = switches(sandbox.calls());
        auto running = pressLater("", 20s, otherDevice);
        waitForCalls(sandbox, before + 1, "wg-quick");
        sandbox.setMode("wg-quick", "");
        auto waiting = pressLater(c.waiting);
        std::this_thread::sleep_for(scaled(100ms));  // so that it waits first: the order of arrival decides
        auto later = pressLater(c.later);
        expectError(waiting.get(), 409, c.told);
        expectSeeOther(running.get());
        expectSeeOther(later.get());
    }
}

// A device may have only so many presses waiting; each that is answered, however, must give its
// place back, or a device would be turned away for good after a few failed switches.
TEST_F(ToggleTest, PressesAnsweredWithAFailureOrBusyGiveTheirPlacesBack) {
    std::future<TimedReply> running;
    const struct {
        std::string_view name;
        std::function<void(Service&)> prepare;
        int status;
        std::string_view body;
    } cases[] = {
        {"the switch fails", [this](Service&) { sandbox.setMode("wg-quick", "exit 1"); }, 500, "exit status 1"},
        {"the service is stopping",
         [this, &running](Service& service) {
             // A switch under way holds the stop, which begins no other: every press is told busy.
             sandbox.setMode("wg-quick", sleepFor(1000ms));
             running = pressLater("up", 20s, otherDevice);
             waitForCalls(sandbox, switches(sandbox.calls()) + 1, "wg-quick");
             ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
             std::this_thread::sleep_for(scaled(100ms));
         },
         503, "busy: another switch is still running; try again shortly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service(sandbox);
        // A device's share lasts while it has a connection open: kept open, places not given back add up.
        Connection keeper;
        c.prepare(service);
        // More of them, one after another, than the device may have waiting at once.
        for (std::size_t i = 0; i < pressCap + 2; ++i) {
            SCOPED_TRACE(i);
            const Reply reply = exchange(requestText("POST", "/toggle?to=up"));
            expectError(reply, c.status, c.body);
        }
        // The process ends as soon as the switch does, maybe before its press is answered.
        if (running.valid()) running.wait();
        sandbox.setMode("wg-quick", "");
    }
}

TEST_F(ToggleTest, OvertakenPressesGiveTheirPlacesBack) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", sleepFor(2000ms));
    // Every press here is answered once that switch has ended, at the latest.
    const auto wait = scaled(2000ms) + 20s;
    auto running = pressLater("up", wait, otherDevice);
    waitForCalls(sandbox, 1, "wg-quick up");
    sandbox.setMode("wg-quick", "");
    // While the switch runs, each press of this host's waits for its turn, and the next, which asks
    // the other way, overtakes it: more of them, one after another, than the device may have waiting.
    // Each connects before the one it overtakes has gone, so the device's share lasts throughout.
    const auto asked = [](std::size_t i) { return std::string(i % 2 == 0 ? "down" : "up"); };
    auto waiting = pressLater(asked(0), wait);
    std::this_thread::sleep_for(scaled(100ms));  // so that it waits first: the order of arrival decides
    for (std::size_t i = 1; i <= pressCap + 2; ++i) {
        SCOPED_TRACE(i);
        auto next = pressLater(asked(i), wait);
        expectError(waiting.get(), 409, "not done: a later press asked for the tunnel " + asked(i));
        waiting = std::move(next);
    }
    expectSeeOther(running.get());
    expectSeeOther(waiting.get());
    EXPECT_EQ(sandbox.tunnelUp(), asked(pressCap + 2) == "up");
}

}  // namespace
}  // namespace wirelamp::testing
