// Before any handler runs: the "*" target, redirects to the canonical path, the path that picks the handler.
#include "support/client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

namespace wirelamp::testing {
namespace {

using RoutingTest = ServiceTest;
using boost::beast::http::field;

// An absent header reads as an empty string, so one comparison in `check` covers both a header's
// value and its absence.
struct Expected {
    int status;
    std::string_view location;      // empty: no Location
    std::string_view contentType;   // empty: no Content-Type
    std::string_view body;
    std::string_view connection;    // the Connection header, empty when absent
    bool closed = false;
};

struct Case {
    std::string_view request;
    Expected expected;
};

// Each case gets a fresh connection, so one that leaves its connection open or closed cannot
// affect the next.
void check(const Case& c) {
    SCOPED_TRACE(c.request);
    Connection connection;
    connection.send(c.request);
    // An answer to HEAD ends with its head, so the reader has to know the method or it could wait
    // for a body that never comes.
    const Reply reply = connection.read(c.request.starts_with("HEAD "));
    EXPECT_EQ(reply.result_int(), c.expected.status);
    EXPECT_EQ(reply[field::location], c.expected.location);
    EXPECT_EQ(reply[field::content_type], c.expected.contentType);
    EXPECT_EQ(reply.body(), c.expected.body);
    EXPECT_EQ(reply[field::connection], c.expected.connection);
    // A connection expected to close has up to 2 s to do so; one expected to stay open is watched
    // for 100 ms, which keeps the many such cases quick.
    EXPECT_EQ(connection.closedByServer(std::chrono::milliseconds(c.expected.closed ? 2000 : 100)), c.expected.closed);
}

constexpr std::string_view html = "text/html; charset=utf-8";

// The path is cleaned after its escapes are decoded: `/%2e%2e/toggle` becomes `/../toggle`, then
// `/toggle`. An escaped `?` stays `%3F` in the Location, or it would begin a query. GET gets a
// link as its body, HEAD the same type without the body, POST and DELETE neither.
TEST_F(RoutingTest, RedirectsToTheCanonicalPathWithoutRunningAHandler) {
    Service service(sandbox);
    const Case cases[] = {
        {"GET //toggle HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/toggle", html, "<a href=\"/toggle\">Moved Permanently</a>.\n\n", ""}},
        {"HEAD //toggle HTTP/1.1\r\nHost: a\r\n\r\n", {301, "/toggle", html, "", ""}},
        {"POST /x/../toggle HTTP/1.1\r\nHost: a\r\n\r\n", {301, "/toggle", "", "", ""}},
        {"DELETE /./ HTTP/1.1\r\nHost: a\r\n\r\n", {301, "/", "", "", ""}},
        {"GET /%2e%2e/toggle HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/toggle", html, "<a href=\"/toggle\">Moved Permanently</a>.\n\n", ""}},
        {"GET //a/?q=1&r=%22 HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/a/?q=1&r=%22", html, "<a href=\"/a/?q=1&amp;r=%22\">Moved Permanently</a>.\n\n", ""}},
        {"GET /a%20b/../c%3F HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/c%3F", html, "<a href=\"/c%3F\">Moved Permanently</a>.\n\n", ""}},
        {"GET http://example.com//x HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/x", html, "<a href=\"/x\">Moved Permanently</a>.\n\n", ""}},
        {"GET http://example.com HTTP/1.1\r\nHost: a\r\n\r\n",
         {301, "/", html, "<a href=\"/\">Moved Permanently</a>.\n\n", ""}},
        {"GET /a/.. HTTP/1.0\r\n\r\n",
         {301, "/", html, "<a href=\"/\">Moved Permanently</a>.\n\n", "", true}},
    };
    for (const Case& c : cases) check(c);
    // A page view would have logged a `wg show` here. GET /toggle runs nothing, so for that path
    // it is the 301 instead of a 303 that shows the handler was not reached.
    EXPECT_TRUE(sandbox.calls().empty());
}

// Only OPTIONS accepts `*` and keeps its connection. The 400 ends it: HTTP/1.1 is told so with
// `close`, while HTTP/1.0 closes by default and gets no such header.
TEST_F(RoutingTest, AnswersTheAsteriskTargetItself) {
    Service service(sandbox);
    const Case cases[] = {
        {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", {200, "", "", "", ""}},
        {"GET * HTTP/1.1\r\nHost: a\r\n\r\n",
         {400, "", "text/plain; charset=utf-8", "Bad Request\n", "close", true}},
        {"POST * HTTP/1.0\r\n\r\n", {400, "", "text/plain; charset=utf-8", "Bad Request\n", "", true}},
    };
    for (const Case& c : cases) check(c);
    EXPECT_TRUE(sandbox.calls().empty());
}

// 303 marks the `/toggle` handler, 200 the page. `%74` is `t`, so `/%74oggle` reaches `/toggle`,
// whereas CONNECT `//toggle` is not cleaned and falls to the page.
TEST_F(RoutingTest, RoutesByThePathWhateverTheFormOfTheTarget) {
    Service service(sandbox);
    const std::string_view page = "<!DOCTYPE html>";
    const struct {
        std::string_view request;
        int status;
    } cases[] = {
        {"GET http://example.com/toggle?x HTTP/1.1\r\nHost: a\r\n\r\n", 303},
        {"GET /%74oggle HTTP/1.1\r\nHost: a\r\n\r\n", 303},
        {"GET /caf%C3%A9/ HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"GET /a%2Fb HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        // CONNECT is never redirected: its target picks the handler as it stands.
        {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", 200},
        {"CONNECT //toggle HTTP/1.1\r\nHost: a\r\n\r\n", 200},
        {"CONNECT /toggle HTTP/1.1\r\nHost: a\r\n\r\n", 303},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Reply reply = exchange(c.request);
        EXPECT_EQ(reply.result_int(), c.status);
        // Checked both ways: a 200 must carry the page, and a 303 must not.
        EXPECT_EQ(reply.body().starts_with(page), c.status == 200);
    }
}

}  // namespace
}  // namespace wirelamp::testing
