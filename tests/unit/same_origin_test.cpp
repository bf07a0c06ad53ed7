// Which requests may switch the tunnel: the page's own, and those of clients that are no browser.
#include "web/same_origin.hpp"

#include <gtest/gtest.h>

namespace wirelamp::web {
namespace {

// Builds a request from a Host and two optional browser headers and asks sameOrigin whether it may
// go ahead. Sec-Fetch-Site settles the matter if it was sent; otherwise Origin has to match Host,
// and a request with neither header is let through, as command-line clients send neither.
TEST(SameOrigin, TrustsOnlyThePagesOwnOrigin) {
    const struct {
        std::string_view host;
        // Absent and empty differ: with no header the decision passes to Origin, while an empty
        // value is refused.
        std::optional<std::string_view> secFetchSite;
        std::optional<std::string_view> origin;
        bool allowed;
    } cases[] = {
        {"lamp.local", std::nullopt, std::nullopt, true},
        {"lamp.local", "same-origin", std::nullopt, true},
        {"lamp.local", "none", std::nullopt, true},
        {"lamp.local", "same-site", std::nullopt, false},
        {"lamp.local", "cross-site", std::nullopt, false},
        {"lamp.local", "", std::nullopt, false},
        // Sec-Fetch-Site, when sent, is the browser's own verdict and outranks Origin.
        {"lamp.local", "cross-site", "http://lamp.local", false},
        {"lamp.local", "same-origin", "http://evil.example", true},
        {"lamp.local", std::nullopt, "http://lamp.local", true},
        {"LAMP.local", std::nullopt, "http://lamp.LOCAL", true},
        {"192.168.1.5:8080", std::nullopt, "http://192.168.1.5:8080", true},
        {"192.168.1.5", std::nullopt, "http://192.168.1.5:8080", false},
        {"[::1]", std::nullopt, "http://[::1]", true},
        {"lamp.local", std::nullopt, "http://evil.example", false},
        {"lamp.local", std::nullopt, "http://lamp.local.evil.example", false},
        {"lamp.local", std::nullopt, "null", false},
        {"", std::nullopt, "null", false},
        {"", std::nullopt, "http://", false},
        {"lamp.local", std::nullopt, "lamp.local", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " | " + std::string(c.secFetchSite.value_or("-")) + " | " +
                     std::string(c.origin.value_or("-")));
        // Made anew for each row, so no header carries over from the row before.
        http::Request request;
        request.set(http::beast_http::field::host, c.host);
        if (c.secFetchSite) request.set("Sec-Fetch-Site", *c.secFetchSite);
        if (c.origin) request.set(http::beast_http::field::origin, *c.origin);
        EXPECT_EQ(sameOrigin(request), c.allowed);
    }
}

}  // namespace
}  // namespace wirelamp::web
