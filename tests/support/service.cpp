// Running the real wirelamp binary for a test: a private network, a tree of stand-in tools, and the process.
#include "support/service.hpp"

#include "support/client.hpp"
#include "support/private_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ranges>
#include <sstream>
#include <thread>

extern char** environ;

namespace wirelamp::testing {
namespace fs = std::filesystem;

bool enterPrivateHost(std::string& whyNot) {
    // Static, so the process unshares once and later callers get the first result again. A second
    // unshare would move the caller to yet another network, with its loopback down.
    static const std::string failure = unshareHost(false);
    whyNot = failure;
    return failure.empty();
}

bool underEmulation() { return std::string_view(WIRELAMP_EMULATOR).size() != 0; }

namespace {

fs::path makeTemporaryDirectory() {
    // mkdtemp replaces the six X's in place, so `pattern` then holds the name of the directory it
    // made.
    std::string pattern = (fs::temp_directory_path() / "wirelamp-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A file that does not exist yields no lines, so records not yet begun read as empty.
std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

Sandbox::Sandbox() : root(makeTemporaryDirectory()), bin(root / "bin"), state(root / "state") {
    fs::create_directories(state);
    installTool(bin, "wg");
    installTool(bin, "wg-quick");
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
Sandbox::~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void Sandbox::installTool(const fs::path& dir, std::string_view name) const {
    fs::create_directories(dir);
    // copy_file throws when the target exists, so a name can be installed once in each directory.
    fs::copy_file(FAKE_WG_BINARY, dir / name);
}

fs::path Sandbox::copyOfService() const {
    const fs::path copy = root / "wirelamp";
    fs::copy_file(WIRELAMP_BINARY, copy);
    return copy;
}

std::vector<std::string> Sandbox::openToUser(int uid) const {
    std::ofstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") << "0\n";
    fs::permissions(root, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    fs::permissions(state, fs::perms::all);
    const std::string id = std::to_string(uid);
    return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

void Sandbox::setMode(std::string_view tool, std::string_view mode) const {
    std::ofstream(state / (std::string(tool) + ".mode")) << mode << "\n";
}

// An empty string still creates the file, so it stands for a probe that prints nothing, unlike
// nullopt, which removes it.
void Sandbox::setProbeOutput(const std::optional<std::string>& output) const {
    if (output)
        std::ofstream(state / "wg.output", std::ios::binary) << *output;
    else
        fs::remove(state / "wg.output");
}

// The file's existence is the whole flag; its content is not looked at by tunnelUp().
void Sandbox::setTunnelUp(bool up) const {
    if (up)
        std::ofstream(state / "up").flush();
    else
        fs::remove(state / "up");
}

bool Sandbox::tunnelUp() const { return fs::exists(state / "up"); }

std::vector<std::string> Sandbox::calls() const { return readLines(state / "calls"); }

void waitForCalls(const Sandbox& sandbox, std::size_t count, std::string_view prefix) {
    const auto matching = [&] {
        const auto calls = sandbox.calls();
        return static_cast<std::size_t>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); }));
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (matching() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Counted once more, so a call recorded after the loop's last look still passes. A failed
    // ASSERT returns from this function only; the calling test runs on unless it checks for the
    // failure.
    ASSERT_GE(matching(), count);
}

std::vector<std::string> Sandbox::descriptorRecords() const { return readLines(state / "fds"); }

std::vector<std::string> Sandbox::signalRecords() const { return readLines(state / "signals"); }

Service::Service(const Sandbox& sandbox, ServiceOptions options) : logFile_(sandbox.root / "service.log") {
    // Built from nothing: the service inherits only the variables put in here, not the test's
    // whole environment.
    std::vector<std::string> environment{
        "PATH=" + (options.path.empty() ? sandbox.bin.string() : options.path),
        "WIRELAMP_FAKE_DIR=" + sandbox.state.string(),
    };
    // A sanitized build's settings reach the service, so it stops at the first report.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    for (std::string& extra : options.extraEnvironment) environment.push_back(std::move(extra));
    // The pointers refer into `environment`, so they are taken once it has stopped growing; a
    // reallocation would leave them dangling.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const fs::path directory = options.directory.empty() ? sandbox.root : options.directory;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With a descriptor given, the log file is never created and log() returns an empty string.
    if (options.standardError >= 0)
        ::posix_spawn_file_actions_adddup2(&actions, options.standardError, STDERR_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // The order is launcher, emulator, binary: {"prlimit", "--nofile=64"} gives "prlimit
    // --nofile=64 <binary>". Since a launcher execs what follows it, pid_ stays the service's own.
    std::vector<std::string> command = std::move(options.launcher);
    // A cross-built service runs under the emulator the tests themselves run under, by absolute path
    // as the launchers look it up in the sandbox's PATH.
    for (const auto word : std::views::split(std::string_view(WIRELAMP_EMULATOR), ' '))
        if (!word.empty()) command.emplace_back(word.begin(), word.end());
    const std::string binary = options.binary.empty() ? std::string(WIRELAMP_BINARY) : options.binary.string();
    command.push_back(binary);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The first word is looked up in the test's PATH, not in the one handed over in `envp`.
    // Failure comes back as the return value, not in errno.
    const int error = ::posix_spawnp(&pid_, argv.front(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + binary + ": " + std::string(std::strerror(error)));

    if (!options.waitUntilListening) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!canConnect()) {
        // The waitpid notices a service that died at startup, so the test fails at once, with the
        // log, and does not sit out the ten seconds.
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("wirelamp did not start listening; its log:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Service::~Service() {
    // waitForExit() leaves -1 here once it has reaped the process, and kill(-1) would signal every
    // process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int Service::waitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        // pid_ is kept on a timeout, so the destructor still kills and reaps the process.
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // An exit code is returned as it is; a death by signal is 128 plus its number, as shells
    // report it, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Service::children() const {
    std::vector<std::string> children;
    // The kernel lists children under the thread that created them, so the lists of all threads
    // are joined. The process must not have been reaped yet, or the iterator throws for want of
    // its /proc entry.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
        std::ifstream list(task.path() / "children");
        for (std::string child; list >> child;) children.push_back(child);
    }
    return children;
}

std::string Service::log() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ServiceTest::SetUp() {
    std::string whyNot;
    // A skip in SetUp keeps the test body from running. The sandbox is a member, so it has been
    // built by then and is removed as usual.
    if (!enterPrivateHost(whyNot)) GTEST_SKIP() << whyNot;
}

}  // namespace wirelamp::testing
