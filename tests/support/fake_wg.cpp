// A stand-in for `wg` and `wg-quick` whose behaviour the test controls through files.
//
// Every run appends its argv to $WIRELAMP_FAKE_DIR/calls, its open descriptors to
// $WIRELAMP_FAKE_DIR/fds and its blocked and ignored signals to $WIRELAMP_FAKE_DIR/signals.
// $WIRELAMP_FAKE_DIR/<name>.mode may hold "sleep MS", "exit N" and "signal N" lines: it sleeps,
// then exits or dies so. With "trap MS" it plays wg-quick stopped while it hangs for the sleep: its
// trap (`trap 'del_if; exit' INT TERM EXIT`) catches SIGTERM and takes MS to undo what was made,
// then exit 1; with "child MS" too, a child in its process group (a hung `ip` under the script)
// does the same, and the tool waits for it, as bash waits for its command before its trap runs.
// Each of the two appends "<role> <pid> armed|SIGTERM|cleaned-up <ms>" to $WIRELAMP_FAKE_DIR/traps
// (role "child" or the tool's name; ms on the clock std::chrono::steady_clock reads in any process).
// Without "exit", "signal" or "trap" it plays a tunnel whose interface is the file "up", failing
// where Debian's wg-quick (a bash script) fails:
// - `wg show mullvad latest-handshakes` exits 0 while the interface exists, 1 otherwise, and
//   prints what the real one prints for a provider's one peer: its public key, a tab and the Unix
//   seconds of its latest handshake (0 for never): here a handshake at this moment, or instead the
//   bytes of $WIRELAMP_FAKE_DIR/wg.output, which may hold anything (garbage, too much, nothing);
// - `wg-quick up` on an existing interface exits 1 and touches nothing ("already exists");
// - otherwise it arms its trap (`trap 'del_if; exit' INT TERM EXIT`), then adds the interface
//   after the sleep (the real one's time to start up): when another `up` added it meanwhile, the
//   add fails and the trap deletes the other's interface on the way out, exit 1; SIGTERM or
//   SIGINT before it is done also deletes the interface;
// - `wg-quick down` on a missing interface exits 1 ("is not a WireGuard interface"), otherwise
//   deletes it (after the sleep).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

char interfaceFile[4096];  // for the trap, which may only make async-signal-safe calls

extern "C" void deleteInterface(int) {
    ::unlink(interfaceFile);
    ::_exit(1);
}

void append(const std::string& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string whole = line + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

// "0=/dev/null 1=/dev/null 2=/dev/null", read before this program opens anything of its own; a
// pipe is "pipe", whatever its number.
std::string openDescriptors() {
    std::string list;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "unreadable";
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        (void)!::readlink(link.c_str(), target, sizeof target - 1);
        const std::string what = std::string(target).starts_with("pipe:") ? "pipe" : target;
        list += (list.empty() ? "" : " ") + std::string(entry->d_name) + "=" + what;
    }
    ::closedir(dir);
    return list;
}

// "blocked 0 ignored 0": the kernel's masks of this process's blocked and ignored signals, in hex,
// for the standard signals 1 to 31. The C library keeps the two after them to itself, and its
// posix_spawn starts every child with those ignored.
std::string signalMasks() {
    std::ifstream status("/proc/self/status");
    const auto standard = [](const std::string& mask) {
        std::ostringstream hex;
        hex << std::hex << (std::stoull(mask, nullptr, 16) & 0x7fffffffu);
        return hex.str();
    };
    std::string blocked = "unreadable";
    std::string ignored = "unreadable";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:\t")) blocked = standard(line.substr(8));
        if (line.starts_with("SigIgn:\t")) ignored = standard(line.substr(8));
    }
    return "blocked " + blocked + " ignored " + ignored;
}

sigset_t termOnly() {
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    return term;
}

// The trap's side of wg-quick stopped at its limit: SIGTERM, kept blocked by the caller so that only
// sigtimedwait takes it, is recorded, then the cleanup takes `cleanupMs`. False when no SIGTERM came
// within `hangMs`.
bool playTrap(const std::string& dir, const std::string& role, long hangMs, long cleanupMs) {
    using Clock = std::chrono::steady_clock;
    const auto record = [&](const char* event) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        append(dir + "/traps", role + " " + std::to_string(::getpid()) + " " + event + " " + std::to_string(now.count()));
    };
    record("armed");
    const sigset_t term = termOnly();
    const auto giveUp = Clock::now() + std::chrono::milliseconds(hangMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(giveUp - Clock::now()).count();
        if (left <= 0) return false;
        const timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (::sigtimedwait(&term, nullptr, &wait) == SIGTERM) break;
        if (errno != EINTR) return false;
    }
    record("SIGTERM");
    std::this_thread::sleep_for(std::chrono::milliseconds(cleanupMs));
    record("cleaned-up");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string descriptors = openDescriptors();
    const char* dirVariable = std::getenv("WIRELAMP_FAKE_DIR");
    if (!dirVariable) return 125;
    const std::string dir = dirVariable;
    const std::string name = argv[0];

    std::string call = name;
    for (int i = 1; i < argc; ++i) call += std::string(" ") + argv[i];
    append(dir + "/fds", descriptors);
    append(dir + "/signals", signalMasks());
    append(dir + "/calls", call);

    std::ifstream mode(dir + "/" + name + ".mode");
    std::string key;
    long value = 0;
    long sleepMs = 0;
    int exitCode = -1;
    int signalNumber = 0;
    long trapMs = -1;
    long childMs = -1;
    while (mode >> key >> value) {
        if (key == "sleep") sleepMs += value;
        if (key == "exit") exitCode = static_cast<int>(value);
        if (key == "signal") signalNumber = static_cast<int>(value);
        if (key == "trap") trapMs = value;
        if (key == "child") childMs = value;
    }
    const auto pause = [sleepMs] { std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs)); };
    if (trapMs >= 0) {
        // Blocked before the fork, so the child's SIGTERM waits for its sigtimedwait too.
        const sigset_t term = termOnly();
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        const pid_t child = childMs >= 0 ? ::fork() : -1;
        if (child == 0) {
            playTrap(dir, "child", sleepMs, childMs);
            ::_exit(0);
        }
        const bool stopped = playTrap(dir, name, sleepMs, trapMs);
        if (child > 0) ::waitpid(child, nullptr, 0);
        return stopped ? 1 : 0;
    }
    if (signalNumber != 0 || exitCode >= 0) {
        pause();
        if (signalNumber != 0) {
            ::signal(signalNumber, SIG_DFL);
            ::kill(::getpid(), signalNumber);
        }
        return exitCode;
    }

    const std::string state = dir + "/up";
    const bool exists = ::access(state.c_str(), F_OK) == 0;
    const std::string action = argc > 1 ? argv[1] : "";
    if (name == "wg") {
        pause();
        if (!exists) return 1;
        std::ifstream given(dir + "/wg.output", std::ios::binary);
        if (given) {
            std::cout << given.rdbuf();
        } else {
            std::cout << "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=\t" << std::time(nullptr) << "\n";
        }
        std::cout.flush();
        return 0;
    }
    if (action == "up") {
        if (exists) return 1;
        std::snprintf(interfaceFile, sizeof interfaceFile, "%s", state.c_str());
        ::signal(SIGTERM, deleteInterface);
        ::signal(SIGINT, deleteInterface);
        pause();
        // Exclusive, as adding a real interface is: of two overlapping `up`s one adds it, and the
        // other's trap deletes it.
        const int fd = ::open(state.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) deleteInterface(0);
        ::close(fd);
        return 0;
    }
    if (action == "down") {
        if (!exists) return 1;
        pause();
        return ::unlink(state.c_str()) == 0 ? 0 : 1;
    }
    return 2;
}
