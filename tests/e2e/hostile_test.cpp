// Malformed requests and those whose framing is in doubt, exhausted descriptors and process limits.
#include "support/client.hpp"
#include "support/descriptors_used_up.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using HostileTest = ServiceTest;
using namespace std::string_view_literals;

// User and system CPU time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field of the stat line is the command name in parentheses, which may itself hold
    // spaces or parentheses, so the split starts after the last one. Skipping two characters
    // passes the parenthesis and the space behind it and lands on field 3, the state.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Counting from 3 keeps i equal to the field numbers of proc(5), where utime is 14 and stime
    // 15. Reading stops at 15, as nothing later is needed.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST_F(HostileTest, MalformedRequestsAreRefusedAndClosedBeforeAnythingRuns) {
    Service service(sandbox);
    // Each is followed by a request a confused server would read as the next one.
    const std::string smuggled = "POST /toggle HTTP/1.1\r\nHost: a\r\n\r\n";
    const struct {
        std::string request;
        int status;
    } cases[] = {
        // Framing in doubt: where the body ends, and so where the next request begins.
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST /toggle HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nContent-Length: 3, 4\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        // No Host, or two.
        {"POST /toggle HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        // Bytes no field value or target may hold.
        {std::string("POST /toggle HTTP/1.1\r\nHost: a\r\nX: \0\r\n\r\n"sv), 400},
        {std::string("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"sv), 400},
        {"POST /toggle HTTP/1.1\r\nHost: a\r\nX: \x7f\r\n\r\n", 400},
        {"POST /tog\x1bgle HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        // Escapes that decode to no byte.
        {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"GET /a%4 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        // Only a well-formed version other than 1.0 and 1.1 is 505; a line that is no request is 400.
        {"POST /toggle HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"POST /toggle HTTP/1.2\r\nHost: a\r\n\r\n", 505},
        {"POST /toggle HTTP/1.1x\r\nHost: a\r\n\r\n", 400},
        {"NOT A REQUEST\r\n\r\n", 400},
        {"BAD REQUEST\r\n\r\n", 400},
        {"POST /toggle HTTP/1.1\nHost: a\n\n", 400},
        // A head past its limit, in the request line or in a field.
        {"GET /" + std::string((1 << 20) + 1, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string((1 << 20) + 10, 'x') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 120));
        Connection connection;
        connection.send(c.request + smuggled);
        EXPECT_EQ(connection.read().result_int(), c.status);
        EXPECT_TRUE(connection.closedByServer());
    }
    EXPECT_TRUE(sandbox.calls().empty());
    EXPECT_EQ(get("/").result_int(), 200);
}

TEST_F(HostileTest, BodiesAreDiscardedUpToALimitThenTheConnectionCloses) {
    Service service(sandbox);
    Connection withinLimit;
    // The body is exactly 65536 bytes and the next request follows it without a gap. The 303 comes
    // only if the server discards the whole body and not a byte more, then reads on from there.
    withinLimit.send("PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'x') +
                     requestText("GET", "/toggle"));
    EXPECT_EQ(withinLimit.read().result_int(), 200);
    EXPECT_EQ(withinLimit.read().result_int(), 303);

    // The chunk size is hexadecimal: 10001 is 65537, so both forms announce one byte over the
    // limit, one by its length header and the other by its first chunk.
    for (const std::string head : {"PUT / HTTP/1.1\r\nHost: a\r\nContent-Length: 65537\r\n\r\n",
                                   "PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n"}) {
        SCOPED_TRACE(head);
        Connection overLimit;
        overLimit.send(head + std::string(65537, 'x'));
        // The excess body costs the client its connection, not its answer: the page still comes
        // with 200, and the close follows.
        EXPECT_EQ(overLimit.read().result_int(), 200);
        EXPECT_TRUE(overLimit.closedByServer());
    }
}

TEST_F(HostileTest, OutOfDescriptorsItBacksOffThenServesAgain) {
    Service service(sandbox, {.launcher = withFewDescriptors()});
    DescriptorsUsedUp usedUp;

    const long before = cpuTicks(service.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(cpuTicks(service.pid()) - before, ::sysconf(_SC_CLK_TCK) / 10) << "spinning while out of descriptors";
    EXPECT_NE(service.log().find("http: Accept error: accept tcp [::]:80: accept4: too many open files; "
                                 "retrying in 5ms\n"),
              std::string::npos)
        << service.log();

    usedUp.release();
    EXPECT_EQ(get("/").result_int(), 200);
}

TEST_F(HostileTest, AProcessLimitFailsTheToolsUntilItLifts) {
    // The service runs as an otherwise unused uid, which may lower its own soft limit to the tasks
    // it already has, and raise it back up to the hard limit.
    namespace fs = std::filesystem;
    const std::vector<std::string> launcher = sandbox.openToUser(64999);
    sandbox.setTunnelUp(true);
    // The launcher's words, joined by spaces, become a prefix for shell commands, so that prlimit
    // runs under the same uid as the service whose limit it changes.
    std::string asServiceUser;
    for (const std::string& word : launcher) asServiceUser += word + " ";
    Service service(sandbox, {.launcher = launcher, .binary = sandbox.copyOfService()});
    // The colon after the soft value tells prlimit to leave the hard limit alone; lowering that as
    // well would make it impossible for this uid to raise the soft one again later.
    const auto limitProcesses = [&](const std::string& soft) {
        const std::string command = asServiceUser + "/usr/bin/prlimit --pid " + std::to_string(service.pid()) +
                                    " --nproc=" + soft + ":";
        return std::system(command.c_str());
    };

    // The process limit counts threads per uid, and the task directory has one entry for each
    // thread. With 5 entries the limit becomes 5, and starting a sixth task fails with EAGAIN.
    const auto tasks = std::distance(fs::directory_iterator("/proc/" + std::to_string(service.pid()) + "/task"),
                                     fs::directory_iterator());
    ASSERT_EQ(limitProcesses(std::to_string(tasks)), 0);
    // The tunnel was set up above, yet the page reports it down, because the probe that would find
    // it cannot be started.
    EXPECT_NE(get("/").body().find("VPN DOWN"), std::string::npos);
    const Reply refused = exchange(requestText("POST", "/toggle"));
    EXPECT_EQ(refused.result_int(), 500);
    EXPECT_EQ(refused.body(), "fork/exec " + (sandbox.bin / "wg-quick").string() + ": resource temporarily unavailable\n");
    EXPECT_TRUE(sandbox.calls().empty());

    // The limit is read from the test process, and its hard value becomes the service's soft one.
    // An infinite limit has to be passed as a word, not as the number that stands for it.
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &current), 0);
    ASSERT_EQ(limitProcesses(current.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(current.rlim_max)), 0);
    EXPECT_NE(get("/").body().find("VPN UP"), std::string::npos);
}

}  // namespace
}  // namespace wirelamp::testing
