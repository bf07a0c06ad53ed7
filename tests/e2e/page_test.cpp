// The status page through the real binary: live state, every path and method, HEAD, keep-alive.
#include "support/client.hpp"
#include "support/raw_client.hpp"
#include "support/service.hpp"

#include <boost/beast/http/parser.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace wirelamp::testing {
namespace {

using PageTest = ServiceTest;
using boost::beast::http::field;

constexpr std::string_view probe = "wg show mullvad latest-handshakes";

// Cuts `wire`, all that came back on one connection to `requests`, into their answers, each where
// its head's Content-Length says (an answer to HEAD has no body, whatever its Content-Length): a
// body longer than declared leaves bytes no answer begins with, a shorter one runs into the next
// answer's head or past the end. Fails the test on either.
std::vector<Reply> cutAnswers(std::string_view wire, std::initializer_list<std::string_view> requests) {
    std::vector<Reply> answers;
    for (std::string_view request : requests) {
        if (wire.empty()) break;
        SCOPED_TRACE("answer " + std::to_string(answers.size() + 1));
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        parser.eager(true);
        parser.skip(request.starts_with("HEAD "));
        boost::beast::error_code error;
        while (!error && !parser.is_done() && !wire.empty())
            wire.remove_prefix(parser.put(boost::asio::buffer(wire.data(), wire.size()), error));
        if (!parser.is_done()) {
            ADD_FAILURE() << (error ? "no answer begins here, or one ends short of its declared length: " +
                                          error.message()
                                    : "the connection ended before the answer did");
            return answers;
        }
        EXPECT_EQ(parser.get().count(field::content_length), 1u) << "framed by nothing but the connection's end";
        answers.push_back(parser.release());
    }
    EXPECT_TRUE(wire.empty()) << "bytes no answer declared: "
                              << ::testing::PrintToString(std::string(wire.substr(0, 80)));
    return answers;
}

// The answers to `requests`, sent at once on one connection that the last of them closes.
std::vector<Reply> answersOnTheWire(std::initializer_list<std::string_view> requests) {
    RawClient client;
    std::string sent;
    for (std::string_view request : requests) sent += request;
    client.send(sent);
    const std::string wire = client.receive(std::chrono::seconds(20));
    EXPECT_TRUE(client.closedByServer(std::chrono::milliseconds(0))) << "the last request was to end the connection";
    return cutAnswers(wire, requests);
}

// Answered with a redirect, running nothing, and ends the connection.
constexpr std::string_view closing = "GET /toggle HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

// The answer to `request`, checked on the wire: unless it ends the connection itself, the answer
// to a closing request that follows must begin right where its declared body ends.
Reply pageOnTheWire(std::string_view request) {
    std::vector<Reply> answers = answersOnTheWire({request, closing});
    if (answers.empty()) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    EXPECT_EQ(answers.size(), answers.front().keep_alive() ? 2u : 1u);
    if (answers.size() > 1) {
        EXPECT_EQ(answers[1].result_int(), 303);
    }
    return std::move(answers.front());
}

// The page as an answer: its framing is checked where it is cut from the wire (cutAnswers).
void expectPage(const Reply& reply, std::string_view state) {
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply[field::content_type], "text/html; charset=utf-8");
    static const std::regex date(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$)");
    EXPECT_TRUE(std::regex_match(std::string(reply[field::date]), date)) << reply[field::date];
    // Never kept, so the back button asks again; never framed, so no other site can lay it under a click.
    EXPECT_EQ(reply[field::cache_control], "no-store");
    EXPECT_EQ(reply[field::x_frame_options], "DENY");
    EXPECT_NE(reply["Content-Security-Policy"].find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(reply["X-Content-Type-Options"], "nosniff");
    EXPECT_TRUE(reply.body().starts_with("<!DOCTYPE html>"));
    EXPECT_NE(reply.body().find(std::string(state) + "</div>"), std::string::npos) << reply.body();
}

TEST_F(PageTest, ShowsTheTunnelAsTheProbeFindsItOnEveryRequest) {
    Service service(sandbox);
    const std::string view = requestText("GET", "/");
    expectPage(pageOnTheWire(view), "VPN DOWN");
    sandbox.setTunnelUp(true);
    expectPage(pageOnTheWire(view), "VPN UP");
    sandbox.setTunnelUp(false);
    expectPage(pageOnTheWire(view), "VPN DOWN");
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>(3, std::string(probe)));
}

// Views may share a probe, but only one that started after they came: a view arriving while a
// probe runs waits for the next, which all such views share, so one child runs at a time.
TEST_F(PageTest, AViewArrivingDuringAProbeWaitsForTheNextOne) {
    using Clock = std::chrono::steady_clock;
    // Long enough that the late views are surely sent while the first probe runs, on a loaded machine too.
    constexpr auto probeTime = std::chrono::milliseconds(1500);
    Service service(sandbox);
    sandbox.setMode("wg", "sleep 1500");
    const auto timedView = [] {
        const auto sent = Clock::now();
        EXPECT_EQ(get("/").result_int(), 200);
        return Clock::now() - sent;
    };
    auto first = std::async(std::launch::async, timedView);
    waitForCalls(sandbox, 1);
    std::vector<std::future<Clock::duration>> late;
    for (int i = 0; i < 3; ++i) late.push_back(std::async(std::launch::async, timedView));

    EXPECT_GE(first.get(), probeTime);
    // A probe that started before a view was sent ends less than a probe's time after it.
    for (auto& view : late) EXPECT_GE(view.get(), probeTime);
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>(2, std::string(probe)));
}

TEST_F(PageTest, EveryPathButToggleAndEveryMethodGetsThePage) {
    Service service(sandbox);
    sandbox.setTunnelUp(true);
    const std::string_view requests[] = {
        "GET /favicon.ico HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET /index.html?x=1 HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET /toggle/ HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET /Toggle HTTP/1.1\r\nHost: a\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello",
        "POST /toggle/ HTTP/1.1\r\nHost: a\r\n\r\n",
        "PUT /x HTTP/1.1\r\nHost: a\r\n\r\n",
        "DELETE / HTTP/1.1\r\nHost: a\r\n\r\n",
        "GET / HTTP/1.0\r\n\r\n",
    };
    for (std::string_view request : requests) {
        SCOPED_TRACE(request);
        expectPage(pageOnTheWire(request), "VPN UP");
    }
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>(std::size(requests), std::string(probe)));
}

TEST_F(PageTest, HeadProbesAndSendsGetsHeadersWithoutTheBody) {
    Service service(sandbox);
    const Reply full = pageOnTheWire(requestText("GET", "/"));
    // Had any body bytes followed the head, the next answer would not begin right after it.
    const std::vector<Reply> answers =
        answersOnTheWire({requestText("HEAD", "/"), requestText("GET", "/", "Connection: close\r\n")});
    ASSERT_EQ(answers.size(), 2u);
    const Reply& head = answers[0];
    EXPECT_EQ(head.result_int(), 200);
    EXPECT_EQ(head[field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(head[field::content_length], std::to_string(full.body().size()));
    expectPage(answers[1], "VPN DOWN");
    EXPECT_EQ(sandbox.calls().size(), 3u);
}

TEST_F(PageTest, KeepsConnectionsInStepAcrossBodiesAndPipelining) {
    Service service(sandbox);
    const std::string_view pipelined[] = {
        "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello world",
        "PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "GET /toggle HTTP/1.1\r\nHost: a\r\n\r\n",
    };
    const std::string last = requestText("GET", "/", "Connection: close\r\n");
    RawClient client;
    client.send(std::string(pipelined[0]) + std::string(pipelined[1]) + std::string(pipelined[2]));
    std::string wire = client.receive(std::chrono::milliseconds(200));
    EXPECT_FALSE(client.closedByServer(std::chrono::milliseconds(0)));
    client.send(last);
    wire += client.receive(std::chrono::seconds(20));
    const std::vector<Reply> answers = cutAnswers(wire, {pipelined[0], pipelined[1], pipelined[2], last});
    ASSERT_EQ(answers.size(), 4u);
    expectPage(answers[0], "VPN DOWN");
    expectPage(answers[1], "VPN DOWN");
    EXPECT_EQ(answers[2].result_int(), 303);
    expectPage(answers[3], "VPN DOWN");

    const std::vector<Reply> oldClient = answersOnTheWire({"GET / HTTP/1.0\r\n\r\n"});
    ASSERT_EQ(oldClient.size(), 1u);
    expectPage(oldClient[0], "VPN DOWN");
}

TEST_F(PageTest, ShowsDownWhenWgIsMissing) {
    const std::filesystem::path empty = sandbox.root / "empty";
    std::filesystem::create_directories(empty);
    sandbox.setTunnelUp(true);
    Service service(sandbox, {.path = empty.string()});
    expectPage(pageOnTheWire(requestText("GET", "/")), "VPN DOWN");
    EXPECT_TRUE(sandbox.calls().empty());
}

// The SHA-256 of `text` in base64, as a Content-Security-Policy names it, from coreutils' sha256sum.
std::string sha256Base64(const std::string& text, const std::filesystem::path& scratch) {
    std::ofstream(scratch, std::ios::binary) << text;
    std::string hex;
    if (FILE* sum = ::popen(("sha256sum " + scratch.string()).c_str(), "r")) {
        char digits[65] = {};
        if (std::fscanf(sum, "%64s", digits) == 1) hex = digits;
        ::pclose(sum);
    }
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
        unsigned value = 0;
        for (std::size_t i = 0; i < 3; ++i)
            value = value << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i) encoded.push_back(i <= count ? alphabet[value >> (18 - 6 * i) & 63] : '=');
    }
    return encoded;
}

// A browser draws the page unstyled unless the policy names the style sheet's own hash: an edit to
// either alone must fail here, in every build, not only where a browser runs.
TEST_F(PageTest, ThePolicyAdmitsTheStyleSheetOfEveryRendering) {
    Service service(sandbox);
    const struct {
        std::string_view name;
        bool up;
        std::optional<std::string> output;
    } renderings[] = {
        {"down", false, std::nullopt},
        {"up, a handshake", true, std::nullopt},
        {"up, none yet", true, "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=\t0\n"},
    };
    for (const auto& r : renderings) {
        SCOPED_TRACE(r.name);
        sandbox.setTunnelUp(r.up);
        sandbox.setProbeOutput(r.output);
        const Reply reply = get("/");
        const std::string& body = reply.body();
        const std::size_t open = body.find("<style>");
        const std::size_t close = body.find("</style>");
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << body;
        const std::string sheet = body.substr(open + 7, close - open - 7);
        const std::string policy(reply["Content-Security-Policy"]);
        EXPECT_NE(policy.find("style-src 'sha256-" + sha256Base64(sheet, sandbox.root / "sheet") + "'"), std::string::npos)
            << policy;
        EXPECT_EQ(body.find("<style", close), std::string::npos) << "a second style sheet the policy does not name";
        EXPECT_EQ(body.find("style=\""), std::string::npos) << "an inline style the policy does not admit";
    }
}

}  // namespace
}  // namespace wirelamp::testing
