// Reading `wg show mullvad latest-handshakes`: the newest handshake as an age, and nothing claimed from anything else.
#include "tunnel/handshake.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wirelamp::tunnel {
namespace {

using namespace std::chrono_literals;

// Turns each kind of answer into text, so that one comparison covers them all and a failure prints
// what was read. The seconds are fetched last, once the other two kinds are ruled out, because
// std::get throws when the variant holds something else.
std::string describeAge(const HandshakeAge& age) {
    if (std::holds_alternative<HandshakeUnread>(age)) return "unread";
    if (std::holds_alternative<NoHandshakeYet>(age)) return "none yet";
    return std::to_string(std::get<std::chrono::seconds>(age).count()) + " s";
}

TEST(Handshake, TheNewestPeerCountsAndOnlyTheToolsOwnFormIsBelieved) {
    // A fixed now makes every age exact: 1800000000 less 1799999958 is 42 s.
    const std::chrono::sys_seconds now{1'800'000'000s};
    const std::string key = "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=";
    // This key contains / and +, so an alphabet check that took only letters and digits would fail
    // the rows with two peers.
    const std::string other = "9Vm/TnQ+8Qd0wB2b4Rk6y0mXW1cJp3eLz5hNf7gKsTE=";
    // One bad line spoils the whole output: a good line before an empty one, or after garbage,
    // still reads as unread. A time of 0 means never and gives way to any peer that has answered,
    // so 0 beside 1799999700 gives 300 s. A stamp 100 s ahead of now counts as 0 s, not as a
    // negative age. No output at all is a valid answer, that of an interface without peers.
    const struct {
        std::string_view name;
        std::string output;
        std::string expected;
    } cases[] = {
        {"one peer, 42 s ago", key + "\t1799999958\n", "42 s"},
        {"one peer, never", key + "\t0\n", "none yet"},
        {"no peer at all", "", "none yet"},
        {"the newest of two, in any order", key + "\t1799999000\n" + other + "\t1799999990\n", "10 s"},
        {"one never, one answered", key + "\t0\n" + other + "\t1799999700\n", "300 s"},
        {"stamped after now: the clock went back", key + "\t1800000100\n", "0 s"},
        {"cut short before its line feed", key + "\t1799999958", "unread"},
        {"no tab", key + " 1799999958\n", "unread"},
        {"not a key", "peer\t1799999958\n", "unread"},
        {"a key one symbol short", key.substr(1) + "\t1799999958\n", "unread"},
        {"a key's length, not its alphabet", "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9K_o=\t1799999958\n", "unread"},
        {"a private key's dump line", key + "\t" + other + "\t51820\toff\n", "unread"},
        {"a negative time", key + "\t-5\n", "unread"},
        {"a signed time", key + "\t+5\n", "unread"},
        {"no time", key + "\t\n", "unread"},
        {"past 64 bits", key + "\t99999999999999999999\n", "unread"},
        {"a carriage return", key + "\t1799999958\r\n", "unread"},
        {"an empty line", key + "\t1799999958\n\n", "unread"},
        {"a good line after garbage", "garbage\n" + key + "\t1799999958\n", "unread"},
        {"the interface's name first, as `wg show all` prints", "mullvad\t" + key + "\t1799999958\n", "unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeAge(handshakeAge(c.output, now)), c.expected);
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
