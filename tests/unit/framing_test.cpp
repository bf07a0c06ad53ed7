// Request heads whose framing is in doubt are refused before anything reads their body.
#include "http/framing.hpp"

#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

// Builds request heads from a table and checks whether `framingProblem` accepts each or names the
// expected error. The fields go straight into the request object, with no parsing of bytes in
// between. Missing or repeated hosts, and an encoding beside a length or on 1.0, are ambiguous;
// any coding other than a single `chunked` is unsupported.
TEST(FramingProblem, RefusesHeadsThatCouldHideASecondRequest) {
    const struct {
        std::string_view name;
        unsigned version;
        std::vector<std::pair<std::string_view, std::string_view>> fields;
        std::optional<FramingError> problem;  // nullopt: may be served
    } cases[] = {
        {"plain 1.1", 11, {{"Host", "a"}}, std::nullopt},
        {"1.0 without Host", 10, {}, std::nullopt},
        {"chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "chunked"}}, std::nullopt},
        {"Chunked in capitals", 11, {{"Host", "a"}, {"Transfer-Encoding", "Chunked"}}, std::nullopt},
        {"length", 11, {{"Host", "a"}, {"Content-Length", "5"}}, std::nullopt},
        {"1.1 without Host", 11, {}, FramingError::ambiguous},
        {"two Hosts", 11, {{"Host", "a"}, {"Host", "b"}}, FramingError::ambiguous},
        {"two Hosts on 1.0", 10, {{"Host", "a"}, {"Host", "a"}}, FramingError::ambiguous},
        {"gzip", 11, {{"Host", "a"}, {"Transfer-Encoding", "gzip"}}, FramingError::unsupportedCoding},
        {"gzip, chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}}, FramingError::unsupportedCoding},
        {"two encodings",
         11,
         {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
         FramingError::unsupportedCoding},
        {"encoding and length",
         11,
         {{"Host", "a"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
         FramingError::ambiguous},
        {"encoding on 1.0", 10, {{"Transfer-Encoding", "chunked"}}, FramingError::ambiguous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        // The version is major times ten plus minor, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
        request.version(c.version);
        // `insert` keeps an earlier field of the same name, where `set` would replace it; the rows
        // with two hosts or two encodings depend on that.
        for (const auto& [name, value] : c.fields) request.insert(name, value);
        const boost::system::error_code problem = framingProblem(request);
        if (c.problem) {
            // The kind of error matters, not just the refusal: `gzip` alone must not be reported
            // as ambiguous.
            EXPECT_EQ(problem, *c.problem);
        } else {
            EXPECT_FALSE(problem) << problem.message();
        }
    }
}

}  // namespace
}  // namespace wirelamp::http
