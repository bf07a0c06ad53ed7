// Speaking raw HTTP to the service on 127.0.0.1:80, with time limits so a test never hangs.
#include "support/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

namespace wirelamp::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

const tcp::endpoint service(asio::ip::make_address("127.0.0.1"), 80);

void setReceiveTimeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace

std::string requestText(std::string_view method, std::string_view target, std::string_view extraHeaders) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extraHeaders) + "\r\n";
}

bool canConnect() {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(service, error);
    return !error;
}

Connection::Connection(std::chrono::milliseconds timeout) : socket_(io_) {
    socket_.connect(service);
    setReceiveTimeout(socket_, timeout);
}

void Connection::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

Reply Connection::read(bool headRequest) {
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(1 << 20);
    parser.skip(headRequest);
    beast::http::read(socket_, buffer_, parser);
    return parser.release();
}

bool Connection::closedByServer(std::chrono::milliseconds wait) {
    if (buffer_.size() > 0) return false;
    setReceiveTimeout(socket_, wait);
    char byte = 0;
    beast::error_code error;
    const std::size_t got = socket_.read_some(asio::buffer(&byte, 1), error);
    return got == 0 && (error == asio::error::eof || error == asio::error::connection_reset);
}

Reply exchange(std::string_view bytes, bool headRequest) {
    Connection connection;
    connection.send(bytes);
    return connection.read(headRequest);
}

Reply get(std::string_view target) { return exchange(requestText("GET", target)); }

}  // namespace wirelamp::testing
