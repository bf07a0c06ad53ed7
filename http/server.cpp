// The HTTP/1.1 server: the listener, its worker threads and the loop that deals connections to them.
#include "http/server.hpp"

#include "base/error_text.hpp"
#include "base/log.hpp"
#include "http/listener.hpp"
#include "http/session.hpp"
#include "http/worker.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

// A thread running `context`, or the errno of why the system would not start one.
boost::system::result<std::jthread, int> startThread(asio::io_context& context) {
    try {
        return std::jthread([&context] { context.run(); });
    } catch (const std::system_error& error) {
        return {boost::system::in_place_error, error.code().value()};
    }
}

// Adds workers, each with a thread of its own, until there are `threads` of them counting the
// calling thread's. A thread the system will not give (RLIMIT_NPROC, memory) leaves fewer
// workers, not no service. The threads must be joined before their workers go.
std::vector<std::jthread> startWorkers(std::deque<Worker>& workers, unsigned threads, const Limits& limits) {
    std::vector<std::jthread> running;
    running.reserve(threads);
    while (workers.size() < threads) {
        Worker& worker = workers.emplace_back(limits);
        auto thread = startThread(worker.context);
        if (!thread) {
            workers.pop_back();
            base::logLine("http: serving on " + std::to_string(workers.size()) + " of " + std::to_string(threads) +
                          " threads: pthread_create: " + base::errorText(thread.error()));
            break;
        }
        running.push_back(std::move(*thread));
    }
    return running;
}

void stopAll(std::deque<Worker>& workers) {
    for (Worker& worker : workers) worker.context.stop();
}

// Why a connection could not be taken on: the call that failed and its errno.
struct NotTakenOn {
    std::string_view call;
    int error = 0;
};

// Hands the accepted `fd` to `worker`: registers it with that thread's reactor and starts its
// session there. On failure nothing of it is left open.
std::optional<NotTakenOn> takeOn(int fd, tcp protocol, Worker& worker, const Routes& routes, const Limits& limits) {
    Socket socket(worker.context.get_executor());
    boost::system::error_code error;
    socket.assign(protocol, fd, error);  // epoll may have no room: ENOSPC past max_user_watches, ENOMEM
    if (error) {
        ::close(fd);
        return NotTakenOn{"epoll_ctl", error.value()};
    }
    // The connection lives on one thread from here to its close, so it needs no strand.
    try {
        asio::co_spawn(worker.context, session(std::move(socket), worker, routes, limits),
                       [](std::exception_ptr escaped) {
                           if (escaped) base::logLine("http: connection dropped: " + whatOf(escaped));
                       });
    } catch (const std::bad_alloc&) {
        return NotTakenOn{"co_spawn", ENOMEM};  // the socket closes wherever it was left
    }
    return std::nullopt;
}

bool isShortOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Deals the connections round-robin to `workers`. A connection that cannot be taken on for want
// of descriptors or memory makes it wait for some to be freed, rather than spin or give up.
asio::awaitable<void> acceptLoop(Listener listener, std::deque<Worker>& workers, const Routes& routes,
                                 const Limits& limits) {
    asio::steady_timer backoff(co_await asio::this_coro::executor);
    std::size_t next = 0;
    std::chrono::milliseconds pause{5};
    for (;;) {
        std::optional<NotTakenOn> failure;
        // accept4 gives each connection close-on-exec and non-blocking mode from its first moment.
        const int fd = ::accept4(listener.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            failure = takeOn(fd, listener.protocol, workers[next++ % workers.size()], routes, limits);
            if (!failure) {
                pause = std::chrono::milliseconds{5};
                continue;
            }
        } else {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                co_await listener.acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
                continue;
            }
            if (!isShortOfResources(error)) continue;  // the connection failed, not the listener
            failure = NotTakenOn{"accept4", error};
        }
        base::logLine("http: Accept error: accept tcp " + listener.label + ": " + std::string(failure->call) + ": " +
                      base::errorText(failure->error) + "; retrying in " + std::to_string(pause.count()) + "ms");
        backoff.expires_after(pause);
        co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
        pause = std::min(pause * 2, std::chrono::milliseconds{1000});
    }
}

}  // namespace

boost::system::result<void, std::string> serve(std::string_view address, const Routes& routes, const Limits& limits,
                                               unsigned threads, std::stop_token stop) {
    // One io_context per thread, each run by that thread alone: threads share no queue, lock or strand.
    std::deque<Worker> workers;
    asio::io_context& io = workers.emplace_back(limits).context;
    auto listener = listenOn(io, address);
    if (!listener) return {boost::system::in_place_error, listener.error()};
    const std::vector<std::jthread> running = startWorkers(workers, threads, limits);
    // However this function ends, even by an exception, the workers stop before their threads are
    // joined: a join on a worker still running would never return.
    const auto stopWorkers = [](std::deque<Worker>* all) { stopAll(*all); };
    const std::unique_ptr<std::deque<Worker>, decltype(stopWorkers)> stopBeforeJoin(&workers, stopWorkers);

    // The loop only ever ends by a bug; serving then stops, for the process to be restarted.
    std::string failure;
    asio::co_spawn(io, acceptLoop(std::move(*listener), workers, routes, limits),
                   [&failure, &workers](std::exception_ptr escaped) {
                       failure = "http: accept loop failed: " + whatOf(escaped);
                       stopAll(workers);
                   });
    const std::stop_callback onStop(stop, [&workers] { stopAll(workers); });
    io.run();
    if (!failure.empty()) return {boost::system::in_place_error, failure};
    return {};
}

}  // namespace wirelamp::http
