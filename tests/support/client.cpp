// Speaking raw HTTP to the service on 127.0.0.1:80, with time limits so a test never hangs.
#include "support/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <functional>

namespace wirelamp::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Port 80 is the default for HTTP, so the Host line in requestText needs no port.
const tcp::endpoint service(asio::ip::make_address("127.0.0.1"), 80);

// Asio's blocking reads ignore SO_RCVTIMEO, so reads run asynchronously for a bounded time.
beast::error_code runFor(asio::io_context& io, tcp::socket& socket, std::chrono::milliseconds limit,
                         const std::function<void(std::function<void(beast::error_code)>)>& start) {
    beast::error_code result = asio::error::timed_out;
    // A context that ran out of work stays stopped, and run_for would return at once. Without this
    // a second read on one connection would report a timeout.
    io.restart();
    start([&result](beast::error_code error) { result = error; });
    io.run_for(limit);
    // Not stopped means the time ran out with the operation still pending.
    if (!io.stopped()) {
        socket.cancel();
        // Runs the cancelled handler before returning, because it refers to `result` and to the
        // caller's parser or byte, which are about to go out of scope.
        io.run();
        return asio::error::timed_out;
    }
    return result;
}

}  // namespace

std::string requestText(std::string_view method, std::string_view target, std::string_view extraHeaders) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           std::string(extraHeaders) + "\r\n";
}

// Taking an error_code turns a refused connection into false instead of an exception.
bool canConnect() {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code error;
    socket.connect(service, error);
    return !error;
}

// The timeout bounds read, not this connect, which throws when nobody listens.
Connection::Connection(std::chrono::milliseconds timeout) : socket_(io_), timeout_(timeout) { socket_.connect(service); }

Connection::Connection(std::chrono::milliseconds timeout, const asio::ip::address_v4& source)
    : socket_(io_), timeout_(timeout) {
    socket_.open(tcp::v4());
    // Port 0 lets the kernel pick a free port; only the address is fixed.
    socket_.bind(tcp::endpoint(source, 0));
    socket_.connect(service);
}

// A plain send(2), so a test may trickle bytes from one thread while another waits for the answer.
void Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the test program.
        const ssize_t sent = ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) throw beast::system_error(beast::error_code(errno, beast::system_category()), "sending");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Bytes that arrive beyond this answer stay in buffer_ for the next read. A timeout throws.
Reply Connection::read(bool headRequest) {
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(1 << 20);
    parser.skip(headRequest);
    const auto error = runFor(io_, socket_, timeout_, [&](auto done) {
        beast::http::async_read(socket_, buffer_, parser, [done](beast::error_code e, std::size_t) { done(e); });
    });
    if (error) throw beast::system_error(error, "reading an answer");
    return parser.release();
}

bool Connection::closedByServer(std::chrono::milliseconds wait) {
    // Bytes left over from an earlier read mean that the server did send more.
    if (buffer_.size() > 0) return false;
    char byte = 0;
    const auto error = runFor(io_, socket_, wait, [&](auto done) {
        socket_.async_read_some(asio::buffer(&byte, 1), [done](beast::error_code e, std::size_t) { done(e); });
    });
    // A byte that arrives leaves no error and a silent open connection gives a timeout; both yield
    // false.
    return error == asio::error::eof || error == asio::error::connection_reset;
}

Reply exchange(std::string_view bytes, bool headRequest) {
    Connection connection;
    connection.send(bytes);
    return connection.read(headRequest);
}

Reply get(std::string_view target) { return exchange(requestText("GET", target)); }

}  // namespace wirelamp::testing
