// When the reactor has no room for a descriptor: a connection is closed and serving goes on; a
// child is still reaped and its end reported. When the listener fails for good, serving ends with
// the reason; when a handler throws, the log says so and serving goes on; on a host without IPv6
// it listens on IPv4 alone. Built with the failing epoll_ctl, accept4 and socket stand-ins.
#include "http/answers.hpp"
#include "http/server.hpp"
#include "support/captured_log.hpp"
#include "support/client.hpp"
#include "support/failing_accept.hpp"
#include "support/failing_epoll.hpp"
#include "support/failing_socket.hpp"
#include "support/in_process.hpp"
#include "support/log_lines.hpp"
#include "support/service.hpp"
#include "tunnel/child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace wirelamp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RegistrationTest : public ServiceTest {
protected:
    void TearDown() override {
        refuseRegistration(Refuse::nothing);
        failAccept(0);
        refuseFamily(AF_UNSPEC);
    }
};

TEST_F(RegistrationTest, AConnectionWithoutRoomIsClosedAndServingGoesOn) {
    CapturedLog log;
    refuseRegistration(Refuse::servedConnections);
    static const http::Routes routes{{"/", answerAtOnce}};
    std::jthread server = serveInProcess(routes, {});

    Connection refused;
    EXPECT_TRUE(refused.closedByServer());
    refuseRegistration(Refuse::nothing);
    EXPECT_EQ(get("/").body(), "at once\n");
    server = {};
    EXPECT_NE(log.text().find("http: Accept error: accept tcp [::]:80: epoll_ctl: no space left on device; "
                              "retrying in 5ms\n"),
              std::string::npos);
}

TEST_F(RegistrationTest, AListenerThatFailsForGoodEndsServingWithTheReason) {
    static const http::Routes routes{{"/", answerAtOnce}};
    std::promise<boost::system::result<void, std::string>> result;
    std::jthread server([&result] { result.set_value(http::serve(":80", routes, {}, 2)); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!canConnect() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);

    failAccept(ENOTSOCK);
    // The loop looks at the listener again only when a connection comes. The one that found it
    // listening may still be waiting to be accepted and wake it first, closing the listener before
    // this one connects: either wakes it.
    (void)canConnect();
    auto served = result.get_future();
    ASSERT_EQ(served.wait_for(10s), std::future_status::ready) << "the accept loop did not stop";
    const auto outcome = served.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "http: Accept error: accept tcp [::]:80: accept4: socket operation on non-socket");
}

// Thrown out of a handler, not out of a coroutine, it reaches the thread's event loop.
boost::asio::awaitable<http::Response> throwOnTheLoop(const http::Request&, const http::Devices::Hold&) {
    boost::asio::post(co_await boost::asio::this_coro::executor, [] { throw std::runtime_error("a bug"); });
    co_return http::errorAnswer(http::beast_http::status::ok, "thrown");
}

TEST_F(RegistrationTest, AnExceptionOutOfAnEventLoopIsLoggedAndServingGoesOn) {
    CapturedLog log;
    static const http::Routes routes{{"/", answerAtOnce}, {"/throw", throwOnTheLoop}};
    std::jthread server = serveInProcess(routes, {});
    // Each connection goes to the next thread in turn: every thread, the calling one included, throws.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get("/throw").body(), "thrown\n");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get("/").body(), "at once\n");
    server = {};
    const std::string text = log.text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find(" http: event loop: a bug; serving on\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 4u) << text;
}

TEST_F(RegistrationTest, AChildWhosePidfdFindsNoRoomIsStillReapedAndItsEndReported) {
    sandbox.setMode("wg", "exit 3");
    ::setenv("WIRELAMP_FAKE_DIR", sandbox.state.c_str(), 1);
    refuseRegistration(Refuse::pidfds);
    boost::asio::io_context io;
    const std::string tool = (sandbox.bin / "wg").string();
    const std::array<const char*, 4> argv{"wg", "show", "mullvad", "latest-handshakes"};
    std::optional<tunnel::CommandOutcome> outcome;
    boost::asio::co_spawn(io, tunnel::runChild(tool, argv, {std::chrono::seconds(5), SIGKILL, std::chrono::seconds(5)}),
                          [&outcome](std::exception_ptr escaped, tunnel::CommandOutcome end) {
                              if (escaped) std::rethrow_exception(escaped);
                              outcome = end;
                          });
    io.run();

    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(tunnel::describe(outcome->error()), "exit status 3");
    EXPECT_EQ(sandbox.calls(), std::vector<std::string>{"wg show mullvad latest-handshakes"});
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;  // the iterator's own descriptor may be gone already
        EXPECT_NE(fs::read_symlink(fd.path(), unreadable), "anon_inode:[pidfd]") << "a pidfd was left open";
    }
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string child;
        EXPECT_FALSE(children >> child) << "child " << child << " was left unreaped";
    }
}

// A kernel without IPv6 refuses the dual-stack socket: the listener takes IPv4 alone, and the lines
// that name it say so.
TEST_F(RegistrationTest, WithoutIPv6ItListensOnIPv4AndItsLinesSaySo) {
    CapturedLog log;
    refuseFamily(AF_INET6);
    static const http::Routes routes{{"/", answerAtOnce}};
    std::jthread server = serveInProcess(routes, {});
    refuseFamily(AF_UNSPEC);
    EXPECT_EQ(get("/").body(), "at once\n");
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket overIPv6(io);
    boost::system::error_code refused;
    overIPv6.connect({boost::asio::ip::make_address("::1"), 80}, refused);
    EXPECT_TRUE(refused) << "served on ::1";

    // Out of descriptors for a moment: the line names the listener.
    failAccept(EMFILE);
    Connection waiting;
    waiting.send(requestText("GET", "/"));
    std::this_thread::sleep_for(20ms);
    failAccept(0);
    EXPECT_EQ(waiting.read().body(), "at once\n");
    server = {};
    const std::vector<std::string> texts = logTexts(log.text());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "http: Accept error: accept tcp 0.0.0.0:80: accept4: too many open files; retrying in 5ms");
}

}  // namespace
}  // namespace wirelamp::testing
