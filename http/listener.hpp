// The listening socket on every local address, IPv6 and IPv4 alike, its failures worded as the log shows them.
#pragma once

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace wirelamp::http {

using Acceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

struct Listener {
    Acceptor acceptor;  // in non-blocking mode, for accepting directly
    boost::asio::ip::tcp protocol;
    std::string label;  // the bound address as accept errors name it, "[::]:80"
};

// What a failed accept4 means for the loop that called it.
enum class AcceptFailure {
    drained,           // nothing left to take: wait for the next connection
    connectionFailed,  // that connection broke before it was taken: take the next one
    shortOfResources,  // descriptors or memory: wait for some to be freed, then retry
    listenerFailed,    // the listening socket itself is unusable, and will stay so
};

[[nodiscard]] AcceptFailure afterAcceptFailure(int error);

// Binds ":PORT" on `io`, or says why not: "listen tcp :80: bind: address already in use".
[[nodiscard]] boost::system::result<Listener, std::string> listenOn(boost::asio::io_context& io,
                                                                    std::string_view address);

}  // namespace wirelamp::http
