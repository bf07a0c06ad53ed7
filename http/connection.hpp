// A client's connection as the server holds it, and reading and writing on it within its time limit.
#pragma once

#include "http/deadlines.hpp"
#include "http/head_budget.hpp"
#include "http/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <span>

namespace wirelamp::http {

// Between requests only the socket and the deadline hold memory: the buffer is emptied of its
// storage and no parser exists. `socket` must be in non-blocking mode.
struct Connection {
    Connection(Socket&& accepted, HeadBudget& heads, DeviceShare& device)
        : socket(std::move(accepted)), deadline(socket), heads(heads), device(device) {}
    ~Connection() { heads.release(buffer.max_size(), device); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Socket socket;
    Deadline deadline;
    // Read and not yet parsed. Its max_size() is the room the head budget has granted it, none
    // between requests: it grows as a head arrives and is given back once the request is read.
    boost::beast::flat_buffer buffer{0};
    HeadBudget& heads;
    DeviceShare& device;  // whose share of the budget its heads take
};

// Gives the room of a request that has been read back to the budget, along with the buffer's
// storage, unless the buffer holds the start of the next one.
void releaseHeadRoom(Connection& connection);

// Waits until the socket is ready to read or write; beast's timeout once the deadline has passed.
[[nodiscard]] boost::asio::awaitable<boost::beast::error_code> waitUntil(Connection& connection,
                                                                         Socket::wait_type ready);

enum class ReadUntil { head, end };

// Feeds the parser from the buffer and the socket until the head, or the whole request, is in.
// Whatever arrived beyond it stays in the buffer. header_limit when the head outgrows the room
// the budget will grant.
[[nodiscard]] boost::asio::awaitable<boost::beast::error_code> read(Connection& connection, RequestParser& parser,
                                                                    ReadUntil until);

// Writes every byte of `buffers` (which it uses up), waiting whenever the socket is full.
[[nodiscard]] boost::asio::awaitable<boost::beast::error_code> writeAll(Connection& connection,
                                                                        std::span<boost::asio::const_buffer> buffers);

}  // namespace wirelamp::http
