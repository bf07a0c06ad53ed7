// The answer head written in one piece must be byte for byte what Beast's own serializer sends.
#include "http/wire.hpp"

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace wirelamp::http {
namespace {

// Both sides start from the same Response, and nothing fills in fields on its own: a row's
// Content-Length is sent as given, even 1500 with an empty body.
TEST(AppendHead, MatchesBeastsSerializer) {
    using beast_http::status;
    const struct {
        std::string_view name;
        // Major times ten plus minor, as Beast counts it: 11 is HTTP/1.1 and 20 is HTTP/2.0.
        unsigned version;
        status code;
        // Empty leaves the reason unset, so the standard phrase for the status is expected.
        std::string_view reason;
        std::vector<std::pair<std::string_view, std::string_view>> fields;
        std::string_view body;
    } cases[] = {
        {"redirect with its link", 11, status::see_other, "",
         {{"Location", "/"}, {"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "30"}},
         "<a href=\"/\">See Other</a>.\n\n"},
        {"head: length kept, no body", 11, status::ok, "", {{"Content-Length", "1500"}}, ""},
        {"1.0 kept open", 10, status::ok, "", {{"Connection", "keep-alive"}, {"Content-Length", "0"}}, ""},
        {"unsupported version echoed", 20, status::http_version_not_supported, "", {{"Connection", "close"}}, "x\n"},
        {"own reason phrase", 11, status::ok, "Fine", {}, ""},
        {"unknown status code", 11, static_cast<status>(299), "", {}, ""},
        {"field Beast does not know", 11, status::forbidden, "", {{"X-Content-Type-Options", "nosniff"}}, ""},
        {"repeated field, empty value", 11, status::ok, "", {{"Vary", "a"}, {"Vary", ""}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Response response(c.code, c.version);
        if (!c.reason.empty()) response.reason(c.reason);
        // insert keeps fields of the same name side by side, where set would replace the first
        // "Vary" with the second.
        for (const auto& [name, value] : c.fields) response.insert(name, value);
        response.body() = c.body;

        std::ostringstream beast;
        beast << response;
        std::string ours;
        appendHead(response, ours);
        // Streaming the response writes head and body, but appendHead adds the head alone, so the
        // body is joined on before comparing.
        ours += response.body();
        EXPECT_EQ(ours, beast.str());
    }
}

}  // namespace
}  // namespace wirelamp::http
