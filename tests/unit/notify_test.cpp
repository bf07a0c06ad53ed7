// Words to systemd: one datagram to the socket it names, as a path or an abstract name.
#include "base/notify.hpp"

#include "support/notify_socket.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wirelamp::base {
namespace {

// Sends through notify to a receiver the test binds itself, then gives it names it must turn down,
// comparing the datagram or the error text word for word. The last test covers the step before:
// reading the socket's name from the environment.
TEST(Notify, TheWordReachesThePathOrAbstractNameSystemdGave) {
    char directory[] = "/tmp/wirelamp-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    // A fresh directory and the process id keep test runs side by side off each other's sockets.
    const std::string names[] = {std::string(directory) + "/notify",
                                 "@wirelamp-test-notify-" + std::to_string(::getpid())};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Bound before the send, since a datagram to a name nobody has bound fails.
        const wirelamp::testing::NotifySocket systemd(name);
        const auto told = notify(name, "READY=1");
        ASSERT_TRUE(told) << told.error();
        EXPECT_EQ(systemd.received(), "READY=1");
    }
    ::rmdir(directory);
}

TEST(Notify, NoSocketMeansNothingToTellAndABadOneIsReported) {
    EXPECT_TRUE(notify("", "READY=1"));
    const struct {
        std::string socket;
        std::string why;
    } cases[] = {
        {"/nonexistent/wirelamp/notify", "sd_notify: /nonexistent/wirelamp/notify: no such file or directory"},
        {"vsock:2:1234", "sd_notify: vsock:2:1234: not a path or an abstract name"},
        {"/" + std::string(200, 'x'), "sd_notify: /" + std::string(200, 'x') + ": name too long"},
    };
    // The long name is 201 bytes, while a Linux socket address holds 108 for its path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket);
        const auto told = notify(c.socket, "READY=1");
        ASSERT_FALSE(told);
        EXPECT_EQ(told.error(), c.why);
    }
}

TEST(Notify, TheSocketIsTakenOutOfTheEnvironmentForTheToolsNotToInherit) {
    ::setenv("NOTIFY_SOCKET", "/run/systemd/notify", 1);
    EXPECT_EQ(takeNotifySocket(), "/run/systemd/notify");
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
    // The first call unset the variable, so the second returns the empty name, which notify
    // accepts as success.
    EXPECT_EQ(takeNotifySocket(), "");
}

}  // namespace
}  // namespace wirelamp::base
