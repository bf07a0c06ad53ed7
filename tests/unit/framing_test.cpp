// Request heads whose framing is in doubt are refused before anything reads their body.
#include "http/framing.hpp"

#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

TEST(FramingProblem, RefusesHeadsThatCouldHideASecondRequest) {
    using beast_http::status;
    const struct {
        std::string_view name;
        unsigned version;
        std::vector<std::pair<std::string_view, std::string_view>> fields;
        std::optional<status> problem;
    } cases[] = {
        {"plain 1.1", 11, {{"Host", "a"}}, std::nullopt},
        {"1.0 without Host", 10, {}, std::nullopt},
        {"chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
        {"Chunked in capitals", 11, {{"Host", "a"}, {"Transfer-Encoding", "Chunked"}}, std::nullopt},
        {"length", 11, {{"Host", "a"}, {"Content-Length", "5"}}, std::nullopt},
        {"1.1 without Host", 11, {}, status::bad_request},
        {"two Hosts", 11, {{"Host", "a"}, {"Host", "b"}}, status::bad_request},
        {"two Hosts on 1.0", 10, {{"Host", "a"}, {"Host", "a"}}, status::bad_request},
        {"gzip", 11, {{"Host", "a"}, {"Transfer-Encoding", "gzip"}}, status::not_implemented},
        {"gzip, chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}}, status::not_implemented},
        {"two encodings",
         11,
         {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         status::not_implemented},
        {"encoding and length",
         11,
         {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
         status::bad_request},
        {"encoding on 1.0", 10, {{"Transfer-Encoding", "chunked"}}, status::bad_request},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.version(c.version);
        for (const auto& [name, value] : c.fields) request.insert(name, value);
        EXPECT_EQ(framingProblem(request), c.problem);
    }
}

}  // namespace
}  // namespace wirelamp::http
