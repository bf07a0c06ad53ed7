// Starting a tool as a child process and awaiting its end without blocking a thread.
#include "tunnel/child.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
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

// Pid on success, errno on failure (posix_spawn reports exec errors as its result). Standard
// output goes to `output` when it is a descriptor, else to /dev/null like the rest of stdio.
[[nodiscard]] boost::system::result<pid_t, int> spawn(const std::string& path, std::span<const char* const> argv,
                                                      int output) {
    FileActions actions;
    // Close first: Asio's descriptors are not all close-on-exec, and this also leaves the child
    // free slots to open /dev/null in even when the server has used up its descriptors. A pipe for
    // standard output is put in place before, as the close would take it too. An action that
    // cannot be recorded (no memory) must fail the start, not let the tool inherit sockets.
    const bool piped = output >= 0;
    for (const int error :
         {piped ? ::posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO) : 0,
          ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
          ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0),
          ::posix_spawn_file_actions_addopen(actions.get(), piped ? STDERR_FILENO : STDOUT_FILENO, "/dev/null",
                                             O_WRONLY, 0),
          piped ? 0 : ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO)})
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

// A child's standard output as it comes: the first `cap` bytes kept, the rest read and dropped.
class Capture {
public:
    Capture(const asio::any_io_executor& executor, std::size_t cap) : pipe_(executor), cap_(cap) {}
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    ~Capture() { closeWriteEnd(); }

    // The end the child writes to, or -1 when no pipe can be had (no descriptors or memory, a full reactor).
    [[nodiscard]] int open() noexcept {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        bool watched = false;
        try {
            // All the room the output may take, now: no allocation may fail once the child runs.
            text_.reserve(cap_);
            boost::system::error_code unwatchable;
            pipe_.assign(ends[0], unwatchable);
            watched = !unwatchable;
        } catch (const std::exception&) {
        }
        if (!watched) {
            ::close(ends[0]);
            ::close(ends[1]);
            return -1;
        }
        writeEnd_ = ends[1];
        return writeEnd_;
    }
    // Once the child holds its copy: the end of the output is then the child's own.
    void closeWriteEnd() {
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
    }

    // Reads until the end of the output, or until stop(), after which it takes what is there.
    asio::awaitable<void> read() {
        for (;;) {
            auto [error, size] = co_await pipe_.async_read_some(asio::buffer(buffer_), asio::as_tuple(asio::use_awaitable));
            keep(size);
            // A read that completed just before stop() cancelled nothing: the flag still ends it.
            if (stopped_ || error == asio::error::operation_aborted) {
                takeWhatIsLeft();
                co_return;
            }
            if (error) {
                ended_ = error == asio::error::eof;
                co_return;
            }
        }
    }
    // The child is reaped: whatever it wrote is in the pipe now, and no more need come.
    void stop() {
        stopped_ = true;
        boost::system::error_code ignored;
        pipe_.cancel(ignored);
    }

    [[nodiscard]] std::optional<std::string> output() {
        if (!ended_ || cut_) return std::nullopt;
        return std::move(text_);
    }

private:
    void keep(std::size_t size) {
        const std::size_t room = cap_ - text_.size();
        if (size > room) cut_ = true;
        text_.append(buffer_.data(), std::min(size, room));
    }
    // Without waiting: a write end still open elsewhere (something the child started) leaves it
    // unended, and what writes to it without end is left once the cap is past.
    void takeWhatIsLeft() {
        boost::system::error_code error;
        pipe_.non_blocking(true, error);
        while (!error && !cut_) keep(pipe_.read_some(asio::buffer(buffer_), error));
        ended_ = error == asio::error::eof;
    }

    asio::posix::stream_descriptor pipe_;
    const std::size_t cap_;
    int writeEnd_ = -1;
    std::array<char, 256> buffer_{};
    std::string text_;
    bool cut_ = false;
    bool ended_ = false;
    bool stopped_ = false;
};

// Starts the child, watches its time and reaps it; with a capture, reads its output meanwhile.
asio::awaitable<CommandOutcome> run(const std::string& path, std::span<const char* const> argv, TimeLimit limit,
                                    Capture* capture) {
    Stopper stopper(co_await asio::this_coro::executor);
    const auto pid = spawn(path, argv, capture ? capture->open() : -1);
    if (capture) capture->closeWriteEnd();
    if (!pid) co_return CommandOutcome{boost::system::in_place_error, StartFailed{path, pid.error()}};
    std::optional<CommandOutcome> end;
    try {
        stopper.start(*pid, limit);
        if (capture) {
            // Both on this coroutine's executor, which runs one handler at a time.
            using namespace asio::experimental::awaitable_operators;
            const auto endThenStopReading = [&]() -> asio::awaitable<CommandOutcome> {
                CommandOutcome ended = co_await awaitEnd(*pid, stopper);
                capture->stop();
                co_return ended;
            };
            end = co_await (capture->read() && endThenStopReading());
        } else {
            end = co_await awaitEnd(*pid, stopper);
        }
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

}  // namespace

asio::awaitable<CommandOutcome> runChild(const std::string& path, std::span<const char* const> argv,
                                         TimeLimit limit) {
    co_return co_await run(path, argv, limit, nullptr);
}

asio::awaitable<ChildRun> runChildReading(const std::string& path, std::span<const char* const> argv,
                                          TimeLimit limit, std::size_t cap) {
    Capture capture(co_await asio::this_coro::executor, cap);
    CommandOutcome outcome = co_await run(path, argv, limit, &capture);
    co_return ChildRun{std::move(outcome), capture.output()};
}

}  // namespace wirelamp::tunnel
