// The room a head still arriving may take: its steps, and the share of the budget large heads may use.
#include "http/head_budget.hpp"

#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

constexpr std::size_t KiB = 1 << 10;
constexpr std::size_t MiB = 1 << 20;

TEST(HeadBudgetTest, RoomDoublesFromTheFirstReadsUpToTheLimit) {
    const struct {
        std::size_t held, limit, next;
    } cases[] = {
        {0, MiB, 512},   {512, MiB, KiB},           {8 * KiB, MiB, 16 * KiB}, {512 * KiB, MiB, MiB},
        {MiB, MiB, MiB}, {600 * KiB, MiB, MiB},     {0, 256, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " of " << c.limit);
        EXPECT_EQ(nextRoom(c.held, c.limit), c.next);
    }
}

TEST(HeadBudgetTest, LargeHeadsLeaveAnEighthForSmallOnes) {
    constexpr std::size_t budget = 8 * MiB;
    const struct {
        const char* name;
        std::size_t used, held, wanted;
        bool may;
    } cases[] = {
        {"a small head, budget empty", 0, 0, 512, true},
        {"a small head into the last eighth", 7 * MiB + 512 * KiB, 4 * KiB, 8 * KiB, true},
        {"a small head past the budget", budget - 2 * KiB, 4 * KiB, 8 * KiB, false},
        {"a large step up to seven eighths", 6 * MiB, MiB, 2 * MiB, true},
        {"a large step into the last eighth", 7 * MiB - 4 * KiB, 512 * KiB, MiB, false},
        {"no step at all", budget, MiB, MiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mayHold(c.used, c.held, c.wanted, budget), c.may);
    }
}

// Grows `held` until the budget says no; how many steps it took.
int growFully(HeadBudget& budget, std::size_t& held, DeviceShare& device) {
    int steps = 0;
    while (budget.grow(held, device)) ++steps;
    return steps;
}

TEST(HeadBudgetTest, GrowingTakesFromTheBudgetAndTheDevicesShareAndReleasingGivesBack) {
    HeadBudget budget(64 * KiB, 40 * KiB, 32 * KiB);
    DeviceShare phone(deviceOf(boost::asio::ip::make_address("192.168.1.23")));
    DeviceShare flood(deviceOf(boost::asio::ip::make_address("192.168.1.66")));
    std::size_t first = 0;
    std::size_t second = 0;
    std::size_t third = 0;
    EXPECT_EQ(growFully(budget, first, flood), 7);  // 512 B to 32 KiB: the limit for one head
    EXPECT_EQ(first, 32 * KiB);
    EXPECT_EQ(growFully(budget, second, flood), 5);  // 512 B to 8 KiB: the device's 40 KiB is spent
    EXPECT_EQ(second, 8 * KiB);
    EXPECT_EQ(flood.headBytes, 40 * KiB);
    // Another device still has room, up to the eighth kept for small heads.
    EXPECT_EQ(growFully(budget, third, phone), 6);  // 512 B to 16 KiB: 40 + 32 would pass seven eighths
    EXPECT_EQ(third, 16 * KiB);
    EXPECT_EQ(phone.headBytes, 16 * KiB);
    budget.release(first, flood);
    EXPECT_EQ(flood.headBytes, 8 * KiB);
    EXPECT_TRUE(budget.grow(second, flood));
    EXPECT_TRUE(budget.grow(third, phone));
}

}  // namespace
}  // namespace wirelamp::http
