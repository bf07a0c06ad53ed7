// The per-thread deadline list: when a connection's limit ends, and what arming and disarming change.
#include "http/deadlines.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>

namespace wirelamp::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs deadline lists against real sockets and the real clock, and judges them by how each
// socket's pending wait ends. A test opens connections, arms their deadlines and then runs the
// `io_context` for a multiple of this length; the wait's handler notes the time and the error.
// Handlers run only inside `run_for`, on the test's own thread, so nothing fires while a test arms
// or disarms.
constexpr milliseconds length{60};

// Connected loopback sockets on `io`, each with a pending wait for input that never comes
// unless its deadline cancels it.
class Connections {
public:
    // Port 0 takes any free port; `open` asks the acceptor which one it was.
    explicit Connections(asio::io_context& io) : io_(io), acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

    struct Held {
        Socket socket;
        Socket peer;
        // Built from `socket`, which therefore has to be declared above it.
        Deadline deadline{socket};
        std::optional<Clock::time_point> woke;
        boost::system::error_code error;
    };

    Held& open() {
        // A deque keeps references to its elements valid as it grows at the end. The handler below
        // and the tests both hold such references across later calls to `open`.
        Held& held = held_.emplace_back(Socket(io_.get_executor()), Socket(io_.get_executor()));
        // Blocking calls on one thread work in this order because the kernel completes the
        // connection in the listen queue before `accept` is called.
        held.peer.connect(acceptor_.local_endpoint());
        acceptor_.accept(held.socket);
        held.socket.async_wait(Socket::wait_read, [&held](const boost::system::error_code& error) {
            held.woke = Clock::now();
            held.error = error;
        });
        return held;
    }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::deque<Held> held_;
};

TEST(Deadlines, CancelsTheWaitOnceTheLengthHasPassedSinceTheLastArming) {
    asio::io_context io;
    Deadlines list(io.get_executor(), length);
    Connections connections(io);

    auto& first = connections.open();
    auto& rearmed = connections.open();
    const auto start = Clock::now();
    list.arm(first.deadline);
    list.arm(rearmed.deadline);
    io.run_for(length / 2);
    const auto rearmedAt = Clock::now();
    // Armed again at about 30 ms, this one is now due at about 90 ms, while `first` stays due at
    // 60. The further 180 ms covers both.
    list.arm(rearmed.deadline);
    io.run_for(length * 3);

    for (const auto* held : {&first, &rearmed}) {
        ASSERT_TRUE(held->woke);
        EXPECT_EQ(held->error, asio::error::operation_aborted);
        EXPECT_TRUE(held->deadline.expired());
    }
    // Only lower bounds are checked: a busy machine may wake a handler late, but it must not be
    // early.
    EXPECT_GE(*first.woke - start, length);
    EXPECT_GE(*rearmed.woke - rearmedAt, length);
}

TEST(Deadlines, NeverEndsWhenDisarmedOrOfZeroLength) {
    asio::io_context io;
    Deadlines list(io.get_executor(), length);
    Deadlines unlimited(io.get_executor(), milliseconds(0));
    Connections connections(io);

    auto& disarmed = connections.open();
    auto& movedToUnlimited = connections.open();
    auto& later = connections.open();
    list.arm(disarmed.deadline);
    list.arm(movedToUnlimited.deadline);
    list.arm(later.deadline);
    disarmed.deadline.disarm();
    // Arming on a second list has to take the deadline off the first, whose 60 ms would otherwise
    // still cancel the wait.
    unlimited.arm(movedToUnlimited.deadline);
    io.run_for(length * 3);

    // The list's timer went on to the one left armed behind the two taken off it.
    ASSERT_TRUE(later.woke);
    for (const auto* held : {&disarmed, &movedToUnlimited}) {
        EXPECT_FALSE(held->woke);
        EXPECT_FALSE(held->deadline.expired());
    }
}

TEST(Deadlines, ArmingAgainClearsExpiry) {
    asio::io_context io;
    Deadlines list(io.get_executor(), length);
    Connections connections(io);
    auto& held = connections.open();
    list.arm(held.deadline);
    io.run_for(length * 3);
    ASSERT_TRUE(held.deadline.expired());
    // Expiry must describe the latest arming, or a connection that goes on after one limit would
    // look expired under the next.
    list.arm(held.deadline);
    EXPECT_FALSE(held.deadline.expired());
}

TEST(Deadlines, ConnectionsMayOutliveTheirList) {
    asio::io_context io;
    Connections connections(io);
    // The optional lets the list be destroyed while the connection and its armed deadline live on.
    auto list = std::make_optional<Deadlines>(io.get_executor(), length);
    auto& held = connections.open();
    list->arm(held.deadline);
    list.reset();
    held.deadline.disarm();  // with the list gone this must touch nothing of it
    io.run_for(length * 2);
    // The list went before its 60 ms were up, so 120 ms later the wait must still be pending.
    EXPECT_FALSE(held.woke);
}

}  // namespace
}  // namespace wirelamp::http
