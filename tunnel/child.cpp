// Starting a tool as a child process and awaiting its end without blocking a thread.
#include "tunnel/child.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

// Owns a posix_spawnattr_t that gives the child every signal at its default and none blocked:
// the service ignores SIGPIPE, and what started it may have ignored or blocked more, but the
// tools must run as they would from a shell.
class ShellSignals {
public:
    ShellSignals() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~ShellSignals() { ::posix_spawnattr_destroy(&attributes_); }
    ShellSignals(const ShellSignals&) = delete;
    ShellSignals& operator=(const ShellSignals&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// Pid on success, errno on failure (posix_spawn reports exec errors as its result).
[[nodiscard]] boost::system::result<pid_t, int> spawn(const std::string& path, std::span<const char* const> argv) {
    FileActions actions;
    // Close first: Asio's descriptors are not all close-on-exec, and this also leaves the child
    // free slots to open /dev/null in even when the server has used up its descriptors. An action
    // that cannot be recorded (no memory) must fail the start, not let the tool inherit sockets.
    for (const int error : {::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
                            ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                            ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
                            ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO)})
        if (error != 0) return {boost::system::in_place_error, error};
    static const ShellSignals signals;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, path.c_str(), actions.get(), signals.get(), args.data(), environ))
        return {boost::system::in_place_error, error};
    return {boost::system::in_place_value, pid};
}

CommandOutcome outcomeOf(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED:
        if (info.si_status == 0) return {};
        return {boost::system::in_place_error, ExitedWith{info.si_status}};
    case CLD_DUMPED: return {boost::system::in_place_error, KilledBy{info.si_status, true}};
    default: return {boost::system::in_place_error, KilledBy{info.si_status, false}};
    }
}

// The child's outcome once it has ended, nullopt while it runs, errno when waitid fails; never blocks.
boost::system::result<std::optional<CommandOutcome>, int> reapIfEnded(idtype_t type, id_t id) {
    siginfo_t info{};
    while (::waitid(type, id, &info, WEXITED | WNOHANG) != 0)
        if (errno != EINTR) return {boost::system::in_place_error, errno};
    if (info.si_pid == 0) return std::optional<CommandOutcome>();
    return std::optional<CommandOutcome>(outcomeOf(info));
}

// Reaps the child once it has ended, watching a pidfd so no thread sleeps in waitpid.
asio::awaitable<CommandOutcome> awaitEnd(pid_t pid) {
    auto executor = co_await asio::this_coro::executor;
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so call the kernel directly.
    if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
        asio::posix::stream_descriptor watch(executor);
        boost::system::error_code unwatchable;
        watch.assign(pidfd, unwatchable);  // the reactor may have no room for it (ENOMEM, ENOSPC)
        if (unwatchable) ::close(pidfd);
        // A pidfd may wake its watcher before the child has ended: look again after every wake-up.
        // Any failure here leaves the polling below to reap the child, or to say why it cannot.
        while (watch.is_open()) {
            const auto reaped = reapIfEnded(P_PIDFD, static_cast<id_t>(pidfd));
            if (!reaped) break;
            if (*reaped) co_return **reaped;
            auto [error] = co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                                                     asio::as_tuple(asio::use_awaitable));
            if (error) break;
        }
    }
    // Without a pidfd to watch, poll instead: slower, but never a zombie.
    asio::steady_timer timer(executor);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
        const auto reaped = reapIfEnded(P_PID, static_cast<id_t>(pid));
        if (!reaped) co_return CommandOutcome{boost::system::in_place_error, WaitFailed{reaped.error()}};
        if (*reaped) co_return **reaped;
        timer.expires_after(pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

asio::awaitable<CommandOutcome> runChild(const std::string& path, std::span<const char* const> argv) {
    const auto pid = spawn(path, argv);
    if (!pid) co_return CommandOutcome{boost::system::in_place_error, StartFailed{path, pid.error()}};
    co_return co_await awaitEnd(*pid);
}

}  // namespace wirelamp::tunnel
