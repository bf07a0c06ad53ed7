// Starting a tool as a child process and awaiting its end without blocking a thread.
#include "tunnel/child.hpp"

#include "base/error_text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

extern char** environ;

namespace wirelamp::tunnel {
namespace asio = boost::asio;
namespace {

// Owns a posix_spawn_file_actions_t for the length of one spawn.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Pid on success, errno on failure (posix_spawn reports exec errors as its result).
[[nodiscard]] boost::system::result<pid_t, int> spawn(const std::string& path, std::span<const char* const> argv) {
    FileActions actions;
    // Close first: Asio's descriptors are not all close-on-exec, and this also leaves the child
    // free slots to open /dev/null in even when the server has used up its descriptors.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, path.c_str(), actions.get(), nullptr, args.data(), environ))
        return {boost::system::in_place_error, error};
    return {boost::system::in_place_value, pid};
}

ChildEnd endOf(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED: return {ChildEnd::Kind::exited, info.si_status, false};
    case CLD_DUMPED: return {ChildEnd::Kind::killed, info.si_status, true};
    default: return {ChildEnd::Kind::killed, info.si_status, false};
    }
}

// The child's end if it has ended, nullopt while it runs; never blocks.
std::optional<ChildEnd> reapIfEnded(idtype_t type, id_t id) {
    siginfo_t info{};
    while (::waitid(type, id, &info, WEXITED | WNOHANG) != 0)
        if (errno != EINTR) throw std::system_error(errno, std::system_category(), "waitid");
    if (info.si_pid == 0) return std::nullopt;
    return endOf(info);
}

// Reaps the child once it has ended, watching a pidfd so no thread sleeps in waitpid.
asio::awaitable<ChildEnd> awaitEnd(pid_t pid) {
    auto executor = co_await asio::this_coro::executor;
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so call the kernel directly.
    if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
        asio::posix::stream_descriptor watch(executor, pidfd);
        // A pidfd may wake its watcher before the child has ended: look again after every wake-up.
        for (;;) {
            if (auto end = reapIfEnded(P_PIDFD, static_cast<id_t>(pidfd))) co_return *end;
            auto [error] = co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                                     asio::as_tuple(asio::use_awaitable));
            if (error) break;
        }
    }
    // Without a descriptor to spare for the pidfd, poll instead: slower, but never a zombie.
    asio::steady_timer timer(executor);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        if (auto end = reapIfEnded(P_PID, static_cast<id_t>(pid))) co_return *end;
        timer.expires_after(pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

asio::awaitable<CommandOutcome> runChild(const std::string& path, std::span<const char* const> argv) {
    const auto pid = spawn(path, argv);
    if (!pid) co_return CommandOutcome{boost::system::in_place_error, "fork/exec " + path + ": " + base::errorText(pid.error())};
    co_return describeEnd(co_await awaitEnd(*pid));
}

}  // namespace wirelamp::tunnel
