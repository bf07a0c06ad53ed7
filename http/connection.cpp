// A client's connection as the server holds it, and reading and writing on it within its time limit.
#include "http/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace wirelamp::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<beast::error_code> waitUntil(Connection& connection, Socket::wait_type ready) {
    // The deadline cancels a pending wait, but it may also pass while nothing waits.
    if (connection.deadline.expired()) co_return beast::error::timeout;
    auto [error] = co_await connection.socket.async_wait(ready, asio::as_tuple(asio::use_awaitable));
    if (connection.deadline.expired()) co_return beast::error::timeout;
    co_return error;
}

// Beast's blocking read, run on a non-blocking socket: it stops with would_block when the input
// runs dry, keeping what it parsed, and is started again once more has come.
asio::awaitable<beast::error_code> read(Connection& connection, RequestParser& parser, ReadUntil until) {
    for (;;) {
        beast::error_code error;
        if (until == ReadUntil::head)
            beast_http::read_header(connection.socket, connection.buffer, parser, error);
        else
            beast_http::read(connection.socket, connection.buffer, parser, error);
        if (error == beast_http::error::buffer_overflow && !parser.is_header_done()) {
            std::size_t room = connection.buffer.max_size();
            if (!connection.heads.grow(room, connection.device)) co_return beast_http::error::header_limit;
            connection.buffer.max_size(room);
            continue;
        }
        if (error != asio::error::would_block) co_return error;
        if (const auto waited = co_await waitUntil(connection, Socket::wait_read)) co_return waited;
    }
}

void releaseHeadRoom(Connection& connection) {
    if (connection.buffer.size() != 0) return;
    connection.buffer.shrink_to_fit();
    connection.heads.release(connection.buffer.max_size(), connection.device);
    connection.buffer.max_size(0);
}

// Tried at once: a short answer fits the socket's buffer, and then no wait or completion is queued.
asio::awaitable<beast::error_code> writeAll(Connection& connection, std::span<asio::const_buffer> buffers) {
    for (;;) {
        beast::error_code error;
        std::size_t written = connection.socket.write_some(buffers, error);
        while (!buffers.empty() && written >= buffers.front().size()) {
            written -= buffers.front().size();
            buffers = buffers.subspan(1);
        }
        if (buffers.empty()) co_return beast::error_code{};
        buffers.front() += written;
        if (!error) continue;
        if (error != asio::error::would_block) co_return error;
        if (const auto waited = co_await waitUntil(connection, Socket::wait_write)) co_return waited;
    }
}

}  // namespace wirelamp::http
