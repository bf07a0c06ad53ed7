// The route table and the rules every request passes before a handler runs.
#include "http/router.hpp"

#include "http/answers.hpp"
#include "http/target.hpp"

namespace wirelamp::http {
namespace {

const Handler* chooseHandler(const Routes& routes, std::string_view path) {
    const Handler* fallback = nullptr;
    for (const Route& route : routes) {
        if (route.pattern == path) return &route.handler;
        if (route.pattern == "/") fallback = &route.handler;
    }
    return fallback;
}

}  // namespace

boost::asio::awaitable<bool> dispatch(const Routes& routes, const Request& request, Response& response) {
    const std::string_view target = request.target();
    const auto method = request.method();
    if (target == "*") {
        if (method == beast_http::verb::options) {
            response.result(beast_http::status::ok);
            co_return true;
        }
        errorAnswer(response, beast_http::status::bad_request, "Bad Request");
        co_return false;
    }

    std::string path;
    if (method == beast_http::verb::connect) {
        // An authority ("host:443") is no path to tidy: it chooses the handler as it stands.
        path = target;
    } else {
        auto parsed = parseTarget(target);
        if (!parsed) {
            errorAnswer(response, beast_http::status::bad_request, "Bad Request");
            co_return false;
        }
        std::string canonical = canonicalPath(parsed->path);
        if (canonical != parsed->path) {
            redirectAnswer(request, response, beast_http::status::moved_permanently,
                           redirectLocation(canonical, parsed->query));
            co_return true;
        }
        path = std::move(parsed->path);
    }

    if (const Handler* handler = chooseHandler(routes, path)) {
        co_await (*handler)(request, response);
    } else {
        errorAnswer(response, beast_http::status::not_found, "404 page not found");
    }
    co_return true;
}

}  // namespace wirelamp::http
