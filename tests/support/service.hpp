// Running the real wirelamp binary for a test: a private network, a tree of stand-in tools, and the process.
#pragma once

#include "tunnel/time_limits.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wirelamp::testing {

// Moves this test process into a network namespace of its own with loopback up, so the
// service can own port 80, and a /run of its own, so its switches share a turn with no other
// test's. False, with the reason, when that is not allowed here.
[[nodiscard]] bool enterPrivateHost(std::string& whyNot);

// True when the service is a cross build run under qemu-user, which emulates a few things
// differently from a real board; the tests that meet them say which.
[[nodiscard]] bool underEmulation();

// A temporary tree: bin/ holds the stand-in `wg` and `wg-quick`, state/ what they record.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path root;
    const std::filesystem::path bin;
    const std::filesystem::path state;

    // Puts a copy of the stand-in at dir/name (creating dir), for PATH layouts of a test's own. A
    // copy, not a link into the build tree, which another uid may have no way into.
    void installTool(const std::filesystem::path& dir, std::string_view name) const;
    // A copy of the service's binary in the sandbox, for running it as another uid.
    [[nodiscard]] std::filesystem::path copyOfService() const;
    // Opens the sandbox, and the low ports of this network namespace, to `uid`, an otherwise unused
    // user (a process limit binds only an unprivileged one); returns the launcher that runs as it.
    [[nodiscard]] std::vector<std::string> openToUser(int uid) const;
    // Lines such as "exit 3" or "sleep 2000" for the named tool; empty restores the tunnel play.
    void setMode(std::string_view tool, std::string_view mode) const;
    void setTunnelUp(bool up) const;
    // What the stand-in `wg show … latest-handshakes` prints while up, byte for byte; nullopt
    // restores its own line, a handshake as it runs.
    void setProbeOutput(const std::optional<std::string>& output) const;
    [[nodiscard]] bool tunnelUp() const;
    [[nodiscard]] std::vector<std::string> calls() const;
    [[nodiscard]] std::vector<std::string> descriptorRecords() const;
    [[nodiscard]] std::vector<std::string> signalRecords() const;
};

// Waits up to ten seconds until the stand-ins have recorded at least `count` calls whose line
// starts with `prefix`; fails the test if they have not.
void waitForCalls(const Sandbox& sandbox, std::size_t count, std::string_view prefix = {});

// The service built with every time limit divided by WIRELAMP_SHORT_LIMITS_DIVISOR, for tests that
// wait one out; pass it as ServiceOptions::binary. What it runs with is worked out from the shipped
// limits, as that build works it out.
inline const std::filesystem::path shortLimitsBinary = WIRELAMP_SHORT_LIMITS_BINARY;
inline constexpr tunnel::TimeLimits shortLimits = tunnel::shippedTimeLimits.dividedBy(WIRELAMP_SHORT_LIMITS_DIVISOR);

struct ServiceOptions {
    std::string path;                 // PATH for the service; empty means the sandbox's bin/
    std::filesystem::path directory;  // working directory; empty means the sandbox's root
    std::vector<std::string> extraEnvironment;
    std::vector<std::string> launcher;  // a command that execs the binary, e.g. {"prlimit", "--nofile=64"}
    std::filesystem::path binary;       // empty means the one built here with the shipped limits
    int standardError = -1;             // a descriptor for the service's standard error; -1: the log file
    bool waitUntilListening = true;
};

// The wirelamp binary, started in the current network namespace; killed when destroyed.
class Service {
public:
    Service(const Sandbox& sandbox, ServiceOptions options = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Waits for the process to end and returns its exit status (-1 when it did not end in time).
    int waitForExit();
    [[nodiscard]] std::string log() const;
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The service's children still in the process table, zombies included.
    [[nodiscard]] std::vector<std::string> children() const;

private:
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
};

// A test with a private network and a fresh sandbox; skipped where namespaces are not allowed.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    Sandbox sandbox;
};

}  // namespace wirelamp::testing
