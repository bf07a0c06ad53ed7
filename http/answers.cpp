// The two canned answers: the redirect and the plain-text error.
#include "http/answers.hpp"

#include "http/target.hpp"

namespace wirelamp::http {

void redirectAnswer(const Request& request, Response& response, beast_http::status status,
                    std::string_view location) {
    response.result(status);
    response.set(beast_http::field::location, location);
    response.set(beast_http::field::cache_control, "no-store");
    const auto method = request.method();
    if (method != beast_http::verb::get && method != beast_http::verb::head) return;
    response.set(beast_http::field::content_type, "text/html; charset=utf-8");
    response.body()
        .append("<a href=\"")
        .append(htmlEscape(location))
        .append("\">")
        .append(beast_http::obsolete_reason(status))
        .append("</a>.\n\n");
}

void errorAnswer(Response& response, beast_http::status status, std::string_view message) {
    response.result(status);
    response.erase(beast_http::field::content_length);
    response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.set(beast_http::field::cache_control, "no-store");
    response.body().assign(message).push_back('\n');
}

}  // namespace wirelamp::http
