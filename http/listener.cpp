// The listening socket on every local address, IPv6 and IPv4 alike, its failures worded as the log shows them.
#include "http/listener.hpp"

#include "base/error_text.hpp"

#include <boost/asio/socket_base.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <cerrno>
#include <charconv>

namespace wirelamp::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

AcceptFailure afterAcceptFailure(int error) {
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return AcceptFailure::drained;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT: return AcceptFailure::listenerFailed;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return AcceptFailure::shortOfResources;
    // Errors of the connection itself (accept(2): pending network errors, aborts, a firewall),
    // and whatever else: the next accept may well succeed. Anything unexpected waits as for
    // resources, so it is logged and can never spin.
    case ECONNABORTED:
    case EINTR:
    case EPERM:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP: return AcceptFailure::connectionFailed;
    default: return AcceptFailure::shortOfResources;
    }
}

boost::system::result<Listener, std::string> listenOn(asio::io_context& io, std::string_view address) {
    const auto failure = [address](std::string_view call, int error) {
        return boost::system::result<Listener, std::string>(
            boost::system::in_place_error,
            "listen tcp " + std::string(address) + ": " + std::string(call) + ": " + base::errorText(error));
    };
    unsigned short port = 0;
    const std::string_view portText = address.substr(address.find(':') + 1);
    if (address.empty() || address.front() != ':' ||
        std::from_chars(portText.data(), portText.data() + portText.size(), port).ptr != portText.data() + portText.size())
        return failure("address", EINVAL);

    // One dual-stack socket takes IPv4 and IPv6 alike; a host without IPv6 gets plain IPv4.
    Acceptor acceptor(io.get_executor());
    boost::system::error_code error;
    tcp protocol = tcp::v6();
    acceptor.open(protocol, error);
    if (error == asio::error::address_family_not_supported) acceptor.open(protocol = tcp::v4(), error);
    if (error) return failure("socket", error.value());
    if (protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), error);
    // SO_REUSEADDR lets a restart bind at once while old connections linger in TIME_WAIT.
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) return failure("setsockopt", error.value());
    if (acceptor.bind(tcp::endpoint(protocol, port), error); error) return failure("bind", error.value());
    if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) return failure("listen", error.value());
    if (acceptor.native_non_blocking(true, error); error) return failure("fcntl", error.value());
    std::string label = (protocol == tcp::v6() ? "[::]:" : "0.0.0.0:") + std::to_string(port);
    return Listener{std::move(acceptor), protocol, std::move(label)};
}

}  // namespace wirelamp::http
