// The route table and the rules every request passes before a handler runs.
#include "http/router.hpp"

#include "http/answers.hpp"
#include "http/finish.hpp"
#include "http/target.hpp"

namespace wirelamp::http {
namespace {

// Takes a request from its target to a finished answer. Targets that are malformed or not in
// canonical form are answered here, and the rest go to the handler whose pattern equals the path,
// or else to the one for "/". Each answer passes through finish(), which settles whether the
// connection may stay open.
const Handler* chooseHandler(const Routes& routes, std::string_view path) {
    const Handler* fallback = nullptr;
    for (const Route& route : routes) {
        // An exact match wins wherever it stands in the table, even after "/".
        if (route.pattern == path) return &route.handler;
        if (route.pattern == "/") fallback = &route.handler;
    }
    return fallback;
}

}  // namespace

boost::asio::awaitable<Response> dispatch(const Routes& routes, const Request& request, const Devices::Hold& from,
                                          bool mayStayOpen) {
    const auto finished = [&request, mayStayOpen](Response response, bool keepOpen) {
        // Both flags must be true to keep the connection open; respond() passes false for
        // `mayStayOpen` when a body was cut, whatever the handler answers.
        finish(request, response, keepOpen && mayStayOpen);
        return response;
    };
    const std::string_view target = request.target();
    const auto method = request.method();
    if (target == "*") {
        if (method != beast_http::verb::options)
            co_return finished(errorAnswer(beast_http::status::bad_request, "Bad Request"), false);
        Response empty;
        empty.result(beast_http::status::ok);
        co_return finished(std::move(empty), true);
    }

    std::string path;
    if (method == beast_http::verb::connect) {
        // An authority ("host:443") is no path to tidy: it chooses the handler as it stands.
        path = target;
    } else {
        auto parsed = parseTarget(target);
        if (!parsed) co_return finished(errorAnswer(beast_http::status::bad_request, "Bad Request"), false);
        std::string canonical = canonicalPath(parsed->path);
        // Handlers are chosen by canonical path only; any other spelling is redirected with its
        // query kept, and the connection may stay open.
        if (canonical != parsed->path)
            co_return finished(redirectAnswer(request, beast_http::status::moved_permanently,
                                              redirectLocation(canonical, parsed->query)),
                               true);
        path = std::move(parsed->path);
    }

    const Handler* handler = chooseHandler(routes, path);
    if (!handler) co_return finished(errorAnswer(beast_http::status::not_found, "404 page not found"), true);
    // The coroutine suspends here while holding references, so `routes`, `request` and `from` must
    // outlive the awaitable.
    Response answer = co_await (*handler)(request, from);
    co_return finished(std::move(answer), true);
}

}  // namespace wirelamp::http
