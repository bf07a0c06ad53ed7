// Speaking raw HTTP to the service on 127.0.0.1:80, with time limits so a test never hangs.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <string>
#include <string_view>

namespace wirelamp::testing {

using Reply = boost::beast::http::response<boost::beast::http::string_body>;

// "METHOD target HTTP/1.1" with Host 127.0.0.1 and any extra header lines ("Name: value\r\n").
[[nodiscard]] std::string requestText(std::string_view method, std::string_view target,
                                      std::string_view extraHeaders = {});

// True when something accepts connections on 127.0.0.1:80.
[[nodiscard]] bool canConnect();

class Connection {
public:
    explicit Connection(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // From `source`, an IPv4 address of this network namespace (any of 127.0.0.0/8 is): another device.
    Connection(std::chrono::milliseconds timeout, const boost::asio::ip::address_v4& source);
    void send(std::string_view bytes);
    // Reads one answer; for the answer to a HEAD pass headRequest so no body is expected.
    [[nodiscard]] Reply read(bool headRequest = false);
    // True when the server ends its side of the connection (an end of stream or a reset) within
    // `wait` without sending more; it may still hold its socket then (see RawClient::releasedByServer).
    [[nodiscard]] bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(2));

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    std::chrono::milliseconds timeout_;
};

// One request on a fresh connection and the answer to it.
[[nodiscard]] Reply exchange(std::string_view bytes, bool headRequest = false);
[[nodiscard]] Reply get(std::string_view target);

}  // namespace wirelamp::testing
