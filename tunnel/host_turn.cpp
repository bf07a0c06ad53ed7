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

namespace {

// Out of descriptors or memory for a moment: the file is there to share, so the turn is waited for
// as if held. Any other failure (a read-only /run, none at all) leaves no one to share it with.
bool passingShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EINTR || error == EAGAIN;
}

}  // namespace

asio::awaitable<std::optional<HostTurn>> takeHostTurn(const std::filesystem::path& file,
                                                      std::chrono::milliseconds limit) {
    // Another holder is a person at a shell, rare and seconds long: a poll costs nothing then.
    constexpr auto poll = std::chrono::milliseconds(50);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto deadline = asio::steady_timer::clock_type::now() + limit;
    std::optional<HostTurn> turn;
    for (;;) {
        if (!turn) {
            // Close-on-exec, and every child closes what is above 2 anyway: a wireguard-go left
            // running by `up` must never hold the turn.
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                turn.emplace(fd);
            } else if (!passingShortage(errno)) {
                co_return HostTurn(-1);
            }
        }
        if (turn) {
            if (::flock(turn->fd(), LOCK_EX | LOCK_NB) == 0) co_return turn;
            // A file system without locks has no one to share them with either.
            if (errno != EWOULDBLOCK && errno != EINTR) co_return HostTurn(-1);
        }
        if (asio::steady_timer::clock_type::now() >= deadline) co_return std::nullopt;
        timer.expires_after(poll);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace wirelamp::tunnel
