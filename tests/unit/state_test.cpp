// The state for scripts: what the page shows, and the handshake only while up and known.
#include "web/state.hpp"

#include <gtest/gtest.h>

namespace wirelamp::web {
namespace {

TEST(State, SaysUpAsThePageDoesAndAHandshakeOnlyWhileUpAndKnown) {
    using tunnel::TunnelState;
    const struct {
        tunnel::TunnelReading reading;
        std::string_view json;
    } cases[] = {
        {{TunnelState::up, std::chrono::seconds(42)}, "{\"up\":true,\"handshake\":42}\n"},
        {{TunnelState::up, std::chrono::seconds(0)}, "{\"up\":true,\"handshake\":0}\n"},
        {{TunnelState::up, tunnel::NoHandshakeYet{}}, "{\"up\":true,\"handshake\":null}\n"},
        {{TunnelState::up, tunnel::HandshakeUnread{}}, "{\"up\":true,\"handshake\":null}\n"},
        {{TunnelState::down, tunnel::HandshakeUnread{}}, "{\"up\":false,\"handshake\":null}\n"},
        // The page shows an unknown state as down, and so does this.
        {{TunnelState::unknown, tunnel::HandshakeUnread{}}, "{\"up\":false,\"handshake\":null}\n"},
        {{TunnelState::down, std::chrono::seconds(42)}, "{\"up\":false,\"handshake\":null}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(stateJson(c.reading), c.json);
    }
}

TEST(State, OnlyACallerThatAcceptsJsonAndNotHtmlIsAnsweredWithIt) {
    const struct {
        std::string_view accept;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"Application/JSON", true},
        {" application/json ; charset=utf-8", true},
        {"text/plain, application/json;q=0.9", true},
        // What browsers send for a form's POST, and curl's and most libraries' default.
        {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
        {"*/*", false},
        {"", false},
        {"application/json, text/html", false},
        {"application/jsonx", false},
        {"application/*", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        EXPECT_EQ(asksForJson(c.accept), c.json);
    }
}

}  // namespace
}  // namespace wirelamp::web
