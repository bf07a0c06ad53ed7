// One device's flood locks no other out: while 127.0.0.2 floods, 127.0.0.3, the phone, is served.
#include "http/answers.hpp"
#include "http/server.hpp"
#include "support/client.hpp"
#include "support/in_process.hpp"
#include "support/raw_client.hpp"
#include "support/service.hpp"
#include "support/time_scale.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using FairnessTest = ServiceTest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<RawClient>>;
namespace ip = boost::asio::ip;

const ip::address flooder = ip::make_address("127.0.0.2");
const ip::address phone = ip::make_address("127.0.0.3");

// A page view from `from`, answered 200 promptly: a few milliseconds natively, some tens behind a
// crowd of held connections, which the server accepts before it; the bound leaves room for a loaded machine.
void expectServed(const ip::address& from) {
    const auto start = Clock::now();
    RawClient client(from);
    client.send(requestText("GET", "/"));
    const std::string answer = client.receive(10s, "</html>\n");
    const auto took = Clock::now() - start;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << from << ": " << answer.substr(0, 60);
    EXPECT_LT(took, scaled(250ms)) << from << " waited";
}

// Waits until a page view from `from` is served: the room its connections just closed took comes
// back as the server sees them go, which a loaded machine may take a moment over.
void awaitRoomBack(const ip::address& from) {
    const auto giveUp = Clock::now() + 10s;
    for (;;) {
        RawClient client(from);
        client.send(requestText("GET", "/"));
        if (client.receive(2s, "</html>\n").starts_with("HTTP/1.1 200 ")) return;
        ASSERT_LT(Clock::now(), giveUp) << from << " never got its room back";
        std::this_thread::sleep_for(10ms);
    }
}

// A head of about `bytes` that never ends.
std::string endlessHead(std::size_t bytes) {
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    while (head.size() + line.size() < bytes) head += line;
    return head;
}

// `count` connections from the flooding device, each sent `bytes` first.
Clients flood(int count, std::string_view bytes) {
    Clients clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(flooder));
        clients.back()->send(bytes);
    }
    return clients;
}

TEST_F(FairnessTest, WhileOneDeviceFloodsAnotherIsServedPromptly) {
    Service service(sandbox);
    sandbox.setMode("wg-quick", "sleep 1000");
    const std::string head = endlessHead(1000 << 10);
    const struct {
        std::string_view name;
        std::function<Clients()> start;
        std::function<void(Clients&)> meanwhile;
    } floods[] = {
        {"5,000 one-byte heads", [] { return flood(5000, "G"); }, [](Clients&) {}},
        {"300 heads of 1000 KiB", [&head] { return flood(300, head); }, [](Clients&) {}},
        {"1,000 heads sent a byte at a time", [] { return flood(1000, "G"); },
         [](Clients& clients) {
             for (auto& client : clients) client->send("E");
         }},
        {"10,000 kept-alive connections", [] { return flood(10000, requestText("GET", "/")); }, [](Clients&) {}},
        {"200 presses at once, on a switch that takes a second",
         [] { return flood(200, requestText("POST", "/toggle?to=up")); }, [](Clients&) {}},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        Clients clients = f.start();
        for (int moment = 0; moment < 3; ++moment) {
            expectServed(phone);
            f.meanwhile(clients);
            std::this_thread::sleep_for(300ms);
        }
        clients.clear();
        sandbox.setTunnelUp(false);
    }
    // Refusals are logged, but not once for each.
    const std::string log = service.log();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("is at its cap of", at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 1u) << log;
    EXPECT_LE(lines, 2u) << log;
}

TEST_F(FairnessTest, ADeviceAtItsCapIsRefusedAndOneJustUnderItIsServed) {
    Service service(sandbox);
    // Connections: the 512th is served; a 513th is closed at once, and no other device's is.
    Clients held = flood(511, "");
    expectServed(flooder);
    Clients full = flood(512, "");
    RawClient over(flooder);
    EXPECT_TRUE(over.closedByServer(2s));
    expectServed(phone);
    held.clear();
    full.clear();
    awaitRoomBack(flooder);

    // Heads: three of a megabyte held at once and a page beside them; a fourth fills the device's
    // share, and then even a short head is refused with 431 (short: nothing left unread to reset it).
    const std::string head = endlessHead(1000 << 10);
    Clients large = flood(3, head);
    expectServed(flooder);
    Clients fourth = flood(1, head);
    for (auto& client : large) EXPECT_EQ(client->receive(200ms), "");
    EXPECT_EQ(fourth.back()->receive(200ms), "");
    Clients more = flood(1, "GET / HTTP/1.1\r\n");
    EXPECT_TRUE(more.back()->receive(2s).starts_with("HTTP/1.1 431 "));
    expectServed(phone);
    large.clear();
    fourth.clear();
    more.clear();
    awaitRoomBack(flooder);

    // Presses: eight wait for one switch together; a ninth is turned away at once.
    sandbox.setMode("wg-quick", "sleep 2000");
    Clients presses = flood(8, requestText("POST", "/toggle?to=up"));
    waitForCalls(sandbox, 1, "wg-quick up");
    RawClient ninth(flooder);
    ninth.send(requestText("POST", "/toggle?to=up"));
    const std::string refused = ninth.receive(1s, "\n\n");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
    EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos) << refused;
    for (auto& press : presses) EXPECT_TRUE(press->receive(10s, "\r\n\r\n").starts_with("HTTP/1.1 303 "));
    EXPECT_TRUE(sandbox.tunnelUp());
}

// Holds its connection, with no time limit, for three seconds.
boost::asio::awaitable<http::Response> answerLater(const http::Request&, const http::Devices::Hold&) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 3s);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return http::errorAnswer(http::beast_http::status::ok, "later");
}

// However a connection ends, its place, and its head's room, go back to its device.
TEST_F(FairnessTest, EveryWayAConnectionEndsGivesItsPlaceBack) {
    static const http::Routes routes{{"/", answerAtOnce}, {"/later", answerLater}};
    std::jthread server = serveInProcess(
        routes, {.headerBytes = 16 << 10, .devices = {.connections = 5, .headBytes = 32 << 10}, .clientTimeout = 300ms});
    // Kept open throughout, so that the device's share lasts and a leak would add up.
    RawClient keeper(flooder);
    keeper.send(requestText("GET", "/later"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Clients ends = flood(4, "");
        ends[0]->send(requestText("GET", "/"));  // answered, then the client goes
        EXPECT_TRUE(ends[0]->receive(2s, "at once\n").starts_with("HTTP/1.1 200 "));
        ends[1]->send("BAD\r\n\r\n");  // refused, and closed by the server
        EXPECT_TRUE(ends[1]->receive(2s).starts_with("HTTP/1.1 400 "));
        ends[2]->send(endlessHead(32 << 10));  // a head over the limit: 431, closed
        EXPECT_TRUE(ends[2]->receive(2s).starts_with("HTTP/1.1 431 "));
        ends[3]->send("GET / HTTP/1.1\r\n");  // half a head, until its time runs out
        EXPECT_TRUE(ends[3]->closedByServer(2s));
        ends.clear();
        std::this_thread::sleep_for(100ms);  // the server sees the last of them go
    }
    Clients next = flood(3, requestText("GET", "/"));
    for (auto& client : next) EXPECT_TRUE(client->receive(2s, "at once\n").starts_with("HTTP/1.1 200 "));
    // A head that needs half the device's share, which a leak of a round's room would have spent.
    next.push_back(std::make_unique<RawClient>(flooder));
    next.back()->send(endlessHead(12 << 10) + "\r\n");
    EXPECT_TRUE(next.back()->receive(2s, "at once\n").starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(keeper.receive(5s, "later\n").starts_with("HTTP/1.1 200 ")) << "the keeper's share ended early";
}

// On IPv6 a device is a /64: privacy extensions give one device many addresses there.
TEST_F(FairnessTest, OnIPv6TwoAddressesInOneSlash64AreOneDevice) {
    for (const char* address : {"fd00::2/64", "fd00::3/64", "fd00:0:0:1::2/64"})
        if (std::system(("ip -6 address add " + std::string(address) + " dev lo nodad 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "no IPv6 address can be added here";
    Service service(sandbox);
    Clients clients;
    for (int i = 0; i < 512; ++i) clients.push_back(std::make_unique<RawClient>(ip::make_address("fd00::2")));
    RawClient sameDevice(ip::make_address("fd00::3"));
    EXPECT_TRUE(sameDevice.closedByServer(2s));
    expectServed(ip::make_address("fd00:0:0:1::2"));
    expectServed(phone);
}

}  // namespace
}  // namespace wirelamp::testing
