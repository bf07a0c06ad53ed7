// The host's turn: an flock that another process (wirelamp-try, through `flock`) may hold.
#include "tunnel/host_turn.hpp"

#include "support/time_scale.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace wirelamp::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wirelamp::testing::scaled;

// Whether the turn taken is what the test sees, and how long taking it took.
struct Taken {
    bool granted = false;
    bool withFile = false;
    bool locksTheFile = false;  // another open of the file cannot lock it meanwhile
    bool closedOnExec = false;
    Clock::duration took{};
};

// `first` runs on the io_context's thread just before the turn is asked for.
Taken take(const std::filesystem::path& file, std::chrono::milliseconds limit,
           const std::function<void()>& first = [] {}) {
    Taken taken;
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // The service's reactor was made long before any switch; here a first timer makes it.
        asio::steady_timer ready(io, 0ms);
        co_await ready.async_wait(asio::use_awaitable);
        first();
        const auto start = Clock::now();
        const std::optional<HostTurn> turn = co_await takeHostTurn(file, limit);
        taken.took = Clock::now() - start;
        taken.granted = turn.has_value();
        taken.withFile = turn && turn->hasFile();
        if (!taken.withFile) co_return;
        const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        taken.locksTheFile = ::flock(other, LOCK_EX | LOCK_NB) != 0;
        ::close(other);
        taken.closedOnExec = (::fcntl(turn->fd(), F_GETFD) & FD_CLOEXEC) != 0;
    }, asio::detached);
    io.run();
    return taken;
}

class HostTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wirelamp-turn-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory = pattern;
        file = directory / "switch.lock";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Holds the file's lock as another process's `flock` would, until released.
    int holdElsewhere() const {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        return fd;
    }

    std::filesystem::path directory;
    std::filesystem::path file;
};

TEST_F(HostTurnTest, AFreeTurnIsTakenAtOnceAndHeldAgainstOthersUntilItEnds) {
    const Taken taken = take(file, 1s);
    EXPECT_TRUE(taken.granted);
    EXPECT_TRUE(taken.locksTheFile);
    EXPECT_TRUE(taken.closedOnExec) << "a wireguard-go left running would keep the turn";
    EXPECT_LT(taken.took, scaled(20ms));
    const int after = holdElsewhere();  // would block for ever if the turn outlived its holder
    ::close(after);
}

TEST_F(HostTurnTest, ATurnHeldElsewhereIsWaitedForWithinTheLimit) {
    const int held = holdElsewhere();
    std::jthread release([held] {
        std::this_thread::sleep_for(300ms);
        ::close(held);
    });
    const Taken taken = take(file, 5s);
    EXPECT_TRUE(taken.granted);
    EXPECT_TRUE(taken.locksTheFile);
    EXPECT_GE(taken.took, 250ms);
    EXPECT_LT(taken.took, 300ms + scaled(200ms)) << "not taken once it was free";
}

TEST_F(HostTurnTest, ATurnHeldPastTheLimitIsNotTaken) {
    const int held = holdElsewhere();
    const Taken taken = take(file, 300ms);
    EXPECT_FALSE(taken.granted);
    EXPECT_GE(taken.took, 300ms);
    ::close(held);
}

TEST_F(HostTurnTest, WithNoFileToShareItIsGrantedAtOnce) {
    const Taken taken = take(directory / "missing" / "switch.lock", 1s);
    EXPECT_TRUE(taken.granted);
    EXPECT_FALSE(taken.withFile);
    EXPECT_LT(taken.took, scaled(20ms));
}

// Out of descriptors, the file is still there to share: no turn without it, only a wait, which
// ends with the turn and its file once a descriptor is free again.
TEST_F(HostTurnTest, OutOfDescriptorsTheTurnIsWaitedForNotGrantedWithoutTheFile) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> freedAfter;
        bool granted;
    };
    for (const Case& row : {Case{"never freed", std::nullopt, false}, Case{"freed after 200 ms", 200ms, true}}) {
        SCOPED_TRACE(row.name);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        std::vector<int> fillers;
        std::jthread freeing;
        const Taken taken = take(file, 400ms, [&] {
            // A low ceiling just above what is open, then every descriptor under it taken.
            const int highest = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
            ::close(highest);
            rlimit low = before;
            low.rlim_cur = static_cast<rlim_t>(highest) + 8;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
            for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers.push_back(fd);
            ASSERT_FALSE(fillers.empty());
            if (row.freedAfter) {
                freeing = std::jthread([&, after = *row.freedAfter, last = fillers.back()] {
                    std::this_thread::sleep_for(after);
                    ::close(last);
                });
                fillers.pop_back();
            }
        });
        freeing = {};
        for (const int fd : fillers) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        EXPECT_EQ(taken.granted, row.granted);
        EXPECT_EQ(taken.withFile, row.granted);
        EXPECT_GE(taken.took, row.freedAfter.value_or(400ms) - 50ms);
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
