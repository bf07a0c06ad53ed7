// The HTTP/1.1 server: the listener, one coroutine per connection reading, answering and closing.
#include "http/server.hpp"

#include "base/error_text.hpp"
#include "base/log.hpp"
#include "http/answers.hpp"
#include "http/connection.hpp"
#include "http/deadlines.hpp"
#include "http/finish.hpp"
#include "http/framing.hpp"
#include "http/wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/result.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace wirelamp::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using beast_http::field;
using beast_http::status;
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

struct Listener {
    int fd = -1;
    tcp protocol = tcp::v6();
    std::string label;  // the bound address as accept errors name it, "[::]:80"
};

boost::system::result<Listener, std::string> listenOn(std::string_view address) {
    const auto failure = [address](std::string_view call, int error) {
        return boost::system::result<Listener, std::string>(
            boost::system::in_place_error,
            "listen tcp " + std::string(address) + ": " + std::string(call) + ": " + base::errorText(error));
    };
    unsigned short port = 0;
    const std::string_view portText = address.substr(address.find(':') + 1);
    if (address.front() != ':' ||
        std::from_chars(portText.data(), portText.data() + portText.size(), port).ptr != portText.data() + portText.size())
        return failure("address", EINVAL);

    // One dual-stack socket takes IPv4 and IPv6 alike; a host without IPv6 gets plain IPv4.
    Listener listener;
    listener.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener.fd < 0 && errno == EAFNOSUPPORT) {
        listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        listener.protocol = tcp::v4();
    }
    if (listener.fd < 0) return failure("socket", errno);
    const tcp::endpoint endpoint(listener.protocol == tcp::v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                                : asio::ip::address(asio::ip::address_v4::any()),
                                 port);
    listener.label = (listener.protocol == tcp::v6() ? "[::]:" : "0.0.0.0:") + std::to_string(port);

    const auto giveUp = [&](std::string_view call) {
        const int error = errno;
        ::close(listener.fd);
        return failure(call, error);
    };
    const int off = 0;
    const int on = 1;
    // SO_REUSEADDR lets a restart bind at once while old connections linger in TIME_WAIT.
    if ((listener.protocol == tcp::v6() &&
         ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
        ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return giveUp("setsockopt");
    if (::bind(listener.fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) return giveUp("bind");
    if (::listen(listener.fd, SOMAXCONN) != 0) return giveUp("listen");
    return listener;
}

// The threads' own state: each runs an io_context alone and keeps its connections' time limits.
struct Worker {
    explicit Worker(const Limits& limits)
        : clientLimit(context.get_executor(), limits.clientTimeout),
          closing(context.get_executor(), std::chrono::milliseconds(500)) {}

    asio::io_context context{1};
    Deadlines clientLimit;  // declared after the context: they must go before it does
    Deadlines closing;
};

// True when the client sent something the parser refuses, rather than leaving or going quiet.
bool isMalformed(const beast::error_code& error) {
    return error.category() == beast_http::make_error_code(beast_http::error::bad_target).category() &&
           error != beast_http::error::end_of_stream && error != beast_http::error::partial_message;
}

// The status a head the parser refused is answered with.
status refusalFor(const beast::error_code& error) {
    if (error == beast_http::error::header_limit) return status::request_header_fields_too_large;
    if (error == beast_http::error::bad_version) return status::http_version_not_supported;
    return status::bad_request;
}

asio::awaitable<bool> send(Connection& connection, Worker& worker, const Request& request, Response& response,
                           bool keepOpen) {
    finish(request, response, keepOpen);
    worker.clientLimit.arm(connection.deadline);  // a client that never reads its answer must not hold on forever
    // Head and body in one gathered write: Beast's serializer walks the fields buffer by buffer
    // and cost more than all the rest of a short answer.
    std::string head;
    head.reserve(256);
    appendHead(response, head);
    std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(response.body())};
    const auto error = co_await writeAll(connection, wire);
    co_return !error && response.keep_alive();
}

asio::awaitable<bool> sendError(Connection& connection, Worker& worker, const Request& request, status code) {
    Response response;
    errorAnswer(response, code, beast_http::obsolete_reason(code));
    co_return co_await send(connection, worker, request, response, false);
}

// Reads and throws away the request's body; body_limit when it is larger than the limit allows.
asio::awaitable<beast::error_code> discardBody(Connection& connection, Worker& worker, RequestParser& parser,
                                               const Limits& limits) {
    if (parser.is_done()) co_return beast::error_code{};
    // Known to be too large: answer at once rather than ask for a body that will not be read.
    if (parser.content_length() > limits.bodyBytes) co_return beast_http::error::body_limit;
    const Request& request = parser.get();
    worker.clientLimit.arm(connection.deadline);
    if (request.version() == 11 && beast::iequals(request[field::expect], "100-continue")) {
        static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        std::array<asio::const_buffer, 1> wire{asio::buffer(proceed)};
        if (const auto error = co_await writeAll(connection, wire)) co_return error;
    }
    parser.body_limit(limits.bodyBytes);
    co_return co_await read(connection, parser, ReadUntil::end);
}

// Closing with unread input makes the kernel send a reset, which can destroy the answer before
// the client reads it: stop sending, then read and drop what still arrives, briefly.
asio::awaitable<void> closeGently(Connection& connection, Worker& worker) {
    beast::error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
    worker.closing.arm(connection.deadline);
    thread_local std::array<char, 4096> sink;  // never read: one per thread, not one per connection
    for (std::size_t drained = 0; drained < (1u << 20);) {
        beast::error_code error;
        drained += connection.socket.read_some(asio::buffer(sink), error);
        if (error == asio::error::would_block) error = co_await waitUntil(connection, Socket::wait_read);
        if (error) break;
    }
}

// One request from its first byte to its answer. Its parser and answer live in this frame, which
// exists only while a request is being served. Returns whether the connection stays open.
asio::awaitable<bool> serveRequest(Connection& connection, Worker& worker, const Routes& routes,
                                   const Limits& limits) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
    // The body limit is set once the head is in, so a large Content-Length is still answered.
    parser.body_limit(boost::none);
    if (const auto headError = co_await read(connection, parser, ReadUntil::head)) {
        if (isMalformed(headError)) {
            Request fallback;
            fallback.version(11);
            co_await sendError(connection, worker, fallback, refusalFor(headError));
        }
        co_return false;
    }
    const Request& request = parser.get();
    if (const auto problem = framingProblem(request)) {
        co_await sendError(connection, worker, request, *problem);
        co_return false;
    }

    bool keepOpen = true;
    if (const auto bodyError = co_await discardBody(connection, worker, parser, limits)) {
        if (bodyError != beast_http::error::body_limit) {
            if (isMalformed(bodyError)) co_await sendError(connection, worker, request, status::bad_request);
            co_return false;
        }
        keepOpen = false;  // the rest of an oversized body is left unread
    }

    Response response;
    connection.deadline.disarm();  // a handler may wait on a tool for as long as it takes
    keepOpen = co_await dispatch(routes, request, response) && keepOpen;
    co_return co_await send(connection, worker, request, response, keepOpen);
}

// A connection from accept to close. While it idles it holds only its socket and deadline: the
// head's limit runs from the connection's start or the previous answer, the idle time included.
asio::awaitable<void> session(Socket socket, Worker& worker, const Routes& routes, const Limits& limits) {
    Connection connection(std::move(socket));
    beast::error_code ignored;
    connection.socket.non_blocking(true, ignored);
    for (bool keepOpen = true; keepOpen;) {
        worker.clientLimit.arm(connection.deadline);
        if (connection.buffer.size() == 0) {
            connection.buffer.shrink_to_fit();
            if (co_await waitUntil(connection, Socket::wait_read)) break;
        }
        keepOpen = co_await serveRequest(connection, worker, routes, limits);
    }
    // A client that let its time run out gets no more of it.
    if (!connection.deadline.expired()) co_await closeGently(connection, worker);
}

void reportEscapedException(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        base::logLine(std::string("http: panic serving connection: ") + error.what());
    } catch (...) {
        base::logLine("http: panic serving connection");
    }
}

bool isShortOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Deals the connections round-robin to `workers`, each an io_context that a single thread runs.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, const Listener& listener,
                                 std::deque<Worker>& workers, const Routes& routes,
                                 const Limits& limits) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer backoff(executor);
    std::size_t next = 0;
    std::chrono::milliseconds pause{5};
    for (;;) {
        // accept4 gives each connection close-on-exec from its first moment.
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            pause = std::chrono::milliseconds{5};
            // The connection lives on one thread from here to its close, so it needs no strand.
            Worker& worker = workers[next++ % workers.size()];
            Socket socket(worker.context.get_executor(), listener.protocol, fd);
            asio::co_spawn(worker.context, session(std::move(socket), worker, routes, limits), reportEscapedException);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            co_await acceptor.async_wait(tcp::acceptor::wait_read, asTuple);
            continue;
        }
        if (!isShortOfResources(error)) continue;  // the connection failed, not the listener
        // Out of descriptors or memory: wait for some to be freed rather than spin or give up.
        base::logLine("http: Accept error: accept tcp " + listener.label + ": accept4: " + base::errorText(error) +
                      "; retrying in " + std::to_string(pause.count()) + "ms");
        backoff.expires_after(pause);
        co_await backoff.async_wait(asTuple);
        pause = std::min(pause * 2, std::chrono::milliseconds{1000});
    }
}

}  // namespace

std::string serve(std::string_view address, const Routes& routes, const Limits& limits, unsigned threads) {
    auto listener = listenOn(address);
    if (!listener) return listener.error();

    // One io_context per thread, each run by that thread alone: threads share no queue, lock or strand.
    std::deque<Worker> workers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (unsigned i = 0; i < threads; ++i) keepRunning.emplace_back(workers.emplace_back(limits).context.get_executor());
    asio::io_context& io = workers.front().context;
    tcp::acceptor acceptor(io, listener->protocol, listener->fd);
    std::string failure;
    asio::co_spawn(io, acceptLoop(acceptor, *listener, workers, routes, limits), [&](std::exception_ptr escaped) {
        try {
            if (escaped) std::rethrow_exception(escaped);
            failure = "http: accept loop ended";
        } catch (const std::exception& error) {
            failure = std::string("http: accept loop failed: ") + error.what();
        }
        for (Worker& worker : workers) worker.context.stop();
    });

    std::vector<std::jthread> running;
    for (unsigned i = 1; i < threads; ++i) running.emplace_back([&context = workers[i].context] { context.run(); });
    io.run();
    return failure;
}

}  // namespace wirelamp::http
