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
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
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
// tools must run as they would from a shell. The child leads a process group of its own, so that
// stopping it reaches what it started too (a hung `ip` under `wg-quick`, whose trap then runs).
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
        ::posix_spawnattr_setpgroup(&attributes_, 0);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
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

// Signals the child's process group once its time is up, and kills the group after the grace.
// Never once the child is reaped: its pid, and so the group's id, may then be another's. The
// child's coroutine and these handlers share one thread, so `reaped` needs no lock. Made before
// the child starts, so that no allocation stands between a running child and its watch.
class Stopper {
public:
    explicit Stopper(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {}
    ~Stopper() { reaped(); }
    Stopper(const Stopper&) = delete;
    Stopper& operator=(const Stopper&) = delete;

    void start(pid_t pid, const TimeLimit& limit) {
        state_->pid = pid;
        arm(state_, limit.after, limit.signal, limit.grace);
    }
    void reaped() {
        state_->reaped = true;
        state_->timer.cancel();
    }
    [[nodiscard]] bool isReaped() const { return state_->reaped; }
    [[nodiscard]] bool stopped() const { return state_->stopped; }

private:
    struct State {
        explicit State(const asio::any_io_executor& executor) : timer(executor) {}
        asio::steady_timer timer;
        pid_t pid = 0;
        bool reaped = false;
        bool stopped = false;
    };

    static void arm(const std::shared_ptr<State>& state, std::chrono::milliseconds after, int signal,
                    std::chrono::milliseconds grace) {
        state->timer.expires_after(after);
        state->timer.async_wait([state, signal, grace](const boost::system::error_code& error) {
            if (error || state->reaped) return;
            state->stopped = true;
            ::kill(-state->pid, signal);
            if (signal != SIGKILL) arm(state, grace, SIGKILL, grace);
        });
    }

    std::shared_ptr<State> state_;
};

// Reaps the child once it has ended, watching a pidfd so no thread sleeps in waitpid.
asio::awaitable<CommandOutcome> awaitEnd(pid_t pid, Stopper& stopper) {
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
            if (*reaped) {
                stopper.reaped();
                co_return **reaped;
            }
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
        if (*reaped) {
            stopper.reaped();
            co_return **reaped;
        }
        timer.expires_after(pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

asio::awaitable<CommandOutcome> runChild(const std::string& path, std::span<const char* const> argv,
                                         TimeLimit limit) {
    Stopper stopper(co_await asio::this_coro::executor);
    const auto pid = spawn(path, argv);
    if (!pid) co_return CommandOutcome{boost::system::in_place_error, StartFailed{path, pid.error()}};
    std::optional<CommandOutcome> end;
    try {
        stopper.start(*pid, limit);
        end = co_await awaitEnd(*pid, stopper);
    } catch (const std::exception&) {
        // No memory to watch it with: it is stopped at once, as at its limit, rather than left to run
        // unwatched beside the next switch; its end goes uncollected.
        if (!stopper.isReaped()) ::kill(-*pid, limit.signal);
        co_return CommandOutcome{boost::system::in_place_error, WaitFailed{ENOMEM}};
    }
    // However it then ended (a trap's exit status, the signal itself), it ended because it was stopped.
    if (stopper.stopped()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit.after).count();
        co_return CommandOutcome{boost::system::in_place_error, TookTooLong{seconds}};
    }
    co_return *end;
}

}  // namespace wirelamp::tunnel
