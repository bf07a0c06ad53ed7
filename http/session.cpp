// One connection from accept to close: read a request, answer it, and again while the client keeps it open.
#include "http/session.hpp"

#include "http/connection.hpp"
#include "http/framing.hpp"
#include "http/refusal.hpp"
#include "http/respond.hpp"
#include "http/wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/beast/core/string.hpp>

#include <array>
#include <string>
#include <string_view>

namespace wirelamp::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Writes a finished answer; whether the connection stays open after it.
asio::awaitable<bool> send(Connection& connection, Worker& worker, const Response& answer) {
    worker.clientLimit.arm(connection.deadline);  // a client that never reads its answer must not hold on forever
    // Head and body in one gathered write: Beast's serializer walks the fields buffer by buffer
    // and cost more than all the rest of a short answer.
    std::string head;
    head.reserve(256);
    appendHead(answer, head);
    std::array<asio::const_buffer, 2> wire{asio::buffer(head), asio::buffer(answer.body())};
    const auto error = co_await writeAll(connection, wire);
    co_return !error && answer.keep_alive();
}

// Reads and throws away the request's body; body_limit when it is larger than the limit allows.
asio::awaitable<beast::error_code> discardBody(Connection& connection, Worker& worker, RequestParser& parser,
                                               const Limits& limits) {
    if (parser.is_done()) co_return beast::error_code{};
    // Known to be too large: answer at once rather than ask for a body that will not be read.
    if (const auto tooLarge = limitBody(parser, limits)) co_return tooLarge;
    const Request& request = parser.get();
    worker.clientLimit.arm(connection.deadline);
    if (request.version() == 11 && beast::iequals(request[beast_http::field::expect], "100-continue")) {
        static constexpr std::string_view proceed = "HTTP/1.1 100 Continue\r\n\r\n";
        std::array<asio::const_buffer, 1> wire{asio::buffer(proceed)};
        if (const auto error = co_await writeAll(connection, wire)) co_return error;
    }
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

std::string_view unparsed(const Connection& connection) {
    return {static_cast<const char*>(connection.buffer.data().data()), connection.buffer.size()};
}

// One request from its first byte to its answer: read the head, check its framing, read the body,
// then hand all that was read, and why reading stopped, to respond(). Its parser and answer live
// in this frame, which exists only while a request is being served. Returns whether the
// connection stays open.
asio::awaitable<bool> serveRequest(Connection& connection, const Devices::Hold& from, Worker& worker,
                                   const Routes& routes, const Limits& limits) {
    RequestParser parser;
    limitHead(parser, limits);
    beast::error_code verdict = co_await read(connection, parser, ReadUntil::head);
    if (!verdict) verdict = framingProblem(parser.get());
    if (!verdict) verdict = co_await discardBody(connection, worker, parser, limits);
    if (!deservesAnswer(verdict)) co_return false;
    releaseHeadRoom(connection);  // the head is parsed: what the request holds now is its handler's

    connection.deadline.disarm();  // a handler may wait on a tool for as long as it takes
    const Response answer = co_await respond(routes, parser, verdict, unparsed(connection), from);
    co_return co_await send(connection, worker, answer);
}

}  // namespace

// While it idles a connection holds its socket (with Asio's state for it and the pending wait),
// its deadline, this frame and co_spawn's: no buffer storage, no parser, no head room, and the
// same whether it has been served or not. The wait is awaited directly, with no frame of its own:
// Asio's per-thread frame cache would hand a small frame the larger block a request last freed,
// and an idle served connection would keep it. The head's limit runs from the connection's start
// or the previous answer, the idle time included.
asio::awaitable<void> session(Socket socket, Devices::Hold from, Worker& worker, const Routes& routes,
                              const Limits& limits) {
    Connection connection(std::move(socket), worker.heads, from.share());
    beast::error_code ignored;
    connection.socket.non_blocking(true, ignored);  // so that Beast's reads stop at would_block, not wait
    for (bool keepOpen = true; keepOpen;) {
        worker.clientLimit.arm(connection.deadline);
        if (connection.buffer.size() == 0) {
            releaseHeadRoom(connection);
            const auto [error] =
                co_await connection.socket.async_wait(Socket::wait_read, asio::as_tuple(asio::deferred));
            if (error || connection.deadline.expired()) break;
        }
        keepOpen = co_await serveRequest(connection, from, worker, routes, limits);
    }
    // A client that let its time run out gets no more of it.
    if (!connection.deadline.expired()) co_await closeGently(connection, worker);
}

}  // namespace wirelamp::http
