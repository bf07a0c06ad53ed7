// The host's one switch at a time, shared with whoever else runs wg-quick the same way (wirelamp-try).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace wirelamp::tunnel {

// Where the turn is taken: an exclusive flock(2) on this file, as `flock` takes it from a shell.
inline const std::filesystem::path hostTurnFile = "/run/wirelamp-switch.lock";

// Holds the turn while it lives (none to hold when the file could not be opened).
class HostTurn {
public:
    explicit HostTurn(int fd) : fd_(fd) {}
    HostTurn(HostTurn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    HostTurn& operator=(HostTurn&&) = delete;
    ~HostTurn();

    [[nodiscard]] bool hasFile() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

private:
    int fd_;
};

// Takes the turn on `file`, waiting up to `limit` without blocking a thread while another process
// has it; nullopt when it is still taken then. When the file cannot be opened for want of
// descriptors or memory, that is waited out within the same limit; for any other reason (a
// read-only /run, none at all), there is no one to share it with: the turn is granted at once.
[[nodiscard]] boost::asio::awaitable<std::optional<HostTurn>> takeHostTurn(const std::filesystem::path& file,
                                                                           std::chrono::milliseconds limit);

}  // namespace wirelamp::tunnel
