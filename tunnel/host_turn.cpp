// The host's one switch at a time: an flock shared with wirelamp-try, waited for by polling.
#include "tunnel/host_turn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace wirelamp::tunnel {

namespace asio = boost::asio;

HostTurn::~HostTurn() {
    if (fd_ >= 0) ::close(fd_);
}

asio::awaitable<std::optional<HostTurn>> takeHostTurn(const std::filesystem::path& file,
                                                      std::chrono::milliseconds limit) {
    // Close-on-exec, and every child closes what is above 2 anyway: a wireguard-go left running by
    // `up` must never hold the turn.
    HostTurn turn(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!turn.hasFile()) co_return turn;
    // Another holder is a person at a shell, rare and seconds long: a poll costs nothing then.
    constexpr auto poll = std::chrono::milliseconds(50);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = asio::steady_timer::clock_type::now() + limit;
    for (;;) {
        if (::flock(turn.fd(), LOCK_EX | LOCK_NB) == 0) co_return turn;
        // A file system without locks has no one to share them with either.
        if (errno != EWOULDBLOCK && errno != EINTR) co_return HostTurn(-1);
        if (asio::steady_timer::clock_type::now() >= deadline) co_return std::nullopt;
        timer.expires_after(poll);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace wirelamp::tunnel
