// The two canned answers: the redirect and the plain-text error.
#include "http/answers.hpp"

#include "http/target.hpp"

namespace wirelamp::http {

Response redirectAnswer(const Request& request, beast_http::status status, std::string_view location) {
    Response response;
    response.result(status);
    // The value goes into the header as given, so the caller must pass printable ASCII; a line
    // break in it would end the header early.
    response.set(beast_http::field::location, location);
    response.set(beast_http::field::cache_control, "no-store");
    const auto method = request.method();
    // HEAD goes on to build the body as GET does, so its headers describe the same answer.
    if (method != beast_http::verb::get && method != beast_http::verb::head) return response;
    response.set(beast_http::field::content_type, "text/html; charset=utf-8");
    // An ampersand between query parameters is fine in the header but needs escaping inside the
    // attribute. Status 303 with "/x" gives a link to /x reading "See Other".
    response.body()
        .append("<a href=\"")
        .append(htmlEscape(location))
        .append("\">")
        .append(beast_http::obsolete_reason(status))
        .append("</a>.\n\n");
    return response;
}

Response liveAnswer(std::string_view contentType, std::string body) {
    Response response;
    response.result(beast_http::status::ok);
    response.set(beast_http::field::content_type, contentType);
    response.set(beast_http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    // Taken by value and moved, so a caller handing over a temporary pays for no copy.
    response.body() = std::move(body);
    return response;
}

Response errorAnswer(beast_http::status status, std::string_view message) {
    Response response;
    response.result(status);
    response.erase(beast_http::field::content_length);
    response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.set(beast_http::field::cache_control, "no-store");
    // "gone" becomes the five bytes "gone\n"; an empty message still leaves the line feed.
    response.body().assign(message).push_back('\n');
    return response;
}

}  // namespace wirelamp::http
