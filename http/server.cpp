// The HTTP/1.1 server: the listener and the loop that deals connections to the worker threads.
#include "http/server.hpp"

#include "base/error_text.hpp"
#include "base/log.hpp"
#include "http/listener.hpp"
#include "http/session.hpp"
#include "http/workers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace wirelamp::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What an exception that escaped a coroutine says; by the time one does, it is a bug.
std::string whatOf(std::exception_ptr escaped) {
    try {
        if (escaped) std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown exception";
}

// Why a connection could not be taken on: the call that failed and its errno.
struct NotTakenOn {
    std::string_view call;
    int error = 0;
};

// Hands the accepted `fd` to `worker`: registers it with that thread's reactor and starts its
// session there. On failure nothing of it is left open.
std::optional<NotTakenOn> takeOn(int fd, tcp protocol, Devices::Hold from, Worker& worker, const Routes& routes,
                                 const Limits& limits) {
    Socket socket(worker.context.get_executor());
    boost::system::error_code error;
    socket.assign(protocol, fd, error);  // epoll may have no room: ENOSPC past max_user_watches, ENOMEM
    if (error) {
        ::close(fd);
        return NotTakenOn{"epoll_ctl", error.value()};
    }
    // The connection lives on one thread from here to its close, so it needs no strand.
    try {
        asio::co_spawn(worker.context, session(std::move(socket), std::move(from), worker, routes, limits),
                       [](std::exception_ptr escaped) {
                           if (escaped) base::logLine({"http: connection dropped: ", whatOf(escaped)});
                       });
    } catch (const std::bad_alloc&) {
        return NotTakenOn{"co_spawn", ENOMEM};  // the socket closes wherever it was left
    }
    return std::nullopt;
}

// Connections taken on per wake before the loop lets the thread's own connections and timers
// run: a connect flood must not starve them.
constexpr int acceptBatch = 32;

// The device a connection comes from, by the peer address accept4 gave.
DeviceKey deviceOf(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET6) {
        asio::ip::address_v6::bytes_type bytes;
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return http::deviceOf(asio::ip::address_v6(bytes));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return http::deviceOf(asio::ip::address_v4(ntohl(v4.sin_addr.s_addr)));
}

// Deals the connections round-robin to the workers, each within its device's cap: a device that has
// all it may gets its new connections closed at once. A connection that cannot be taken on for want
// of descriptors or memory makes it wait for some to be freed, rather than spin or give up. Ends
// only when the listener itself has failed, with the line that says so.
asio::awaitable<std::string> acceptLoop(Listener listener, Workers& workers, const Routes& routes,
                                        const Limits& limits) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer backoff(executor);
    std::chrono::milliseconds pause{5};
    for (int taken = 0;;) {
        if (taken == acceptBatch) {
            taken = 0;
            co_await asio::post(executor, asio::deferred);
        }
        std::optional<NotTakenOn> failure;
        // accept4 gives each connection close-on-exec and non-blocking mode from its first moment.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = ::accept4(listener.acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            ++taken;
            const DeviceKey device = deviceOf(peer);
            std::optional<Devices::Hold> admitted = [&]() -> std::optional<Devices::Hold> {
                try {
                    return workers.devices().admit(device);
                } catch (const std::bad_alloc&) {
                    failure = NotTakenOn{"admit", ENOMEM};  // no room to count its device in
                    return std::nullopt;
                }
            }();
            if (admitted) {
                failure = takeOn(fd, listener.protocol, std::move(*admitted), workers.next(), routes, limits);
            } else {
                ::close(fd);
                if (!failure) {
                    logRefused(device, limits.devices.connections, "connections");
                    continue;
                }
            }
            if (!failure) {
                pause = std::chrono::milliseconds{5};
                continue;
            }
        } else {
            const int error = errno;
            switch (afterAcceptFailure(error)) {
            case AcceptFailure::drained:
                taken = 0;
                co_await listener.acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::deferred));
                continue;
            case AcceptFailure::connectionFailed: continue;
            case AcceptFailure::listenerFailed:
                co_return "http: Accept error: accept tcp " + listener.label + ": accept4: " + base::errorText(error);
            case AcceptFailure::shortOfResources: failure = NotTakenOn{"accept4", error}; break;
            }
        }
        base::logLine({"http: Accept error: accept tcp ", listener.label, ": ", failure->call, ": ",
                       base::errorText(failure->error), "; retrying in ", std::to_string(pause.count()), "ms"});
        backoff.expires_after(pause);
        co_await backoff.async_wait(asio::as_tuple(asio::deferred));
        pause = std::min(pause * 2, std::chrono::milliseconds{1000});
    }
}

}  // namespace

boost::system::result<void, std::string> serve(std::string_view address, const Routes& routes, const Limits& limits,
                                               unsigned threads, const std::function<void()>& listening,
                                               std::stop_token stop) {
    // One io_context per thread, each run by that thread alone: threads share no queue, lock or strand.
    Workers workers(limits);
    auto listener = listenOn(workers.calling().context, address);
    if (!listener) return {boost::system::in_place_error, listener.error()};
    workers.start(threads);
    if (listening) listening();

    std::string failure;
    asio::co_spawn(workers.calling().context, acceptLoop(std::move(*listener), workers, routes, limits),
                   [&failure, &workers](std::exception_ptr escaped, std::string why) {
                       failure = escaped ? "http: accept loop failed: " + whatOf(escaped) : std::move(why);
                       workers.stop();
                   });
    const std::stop_callback onStop(stop, [&workers] { workers.stop(); });
    workers.run();
    if (!failure.empty()) return {boost::system::in_place_error, failure};
    return {};
}

}  // namespace wirelamp::http
