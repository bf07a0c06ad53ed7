// The room a head still arriving may take: its steps, and the share of the budget large heads may use.
#include "http/head_budget.hpp"

#include <gtest/gtest.h>

namespace wirelamp::http {
namespace {

constexpr std::size_t KiB = 1 << 10;
constexpr std::size_t MiB = 1 << 20;

TEST(HeadBudgetTest, RoomDoublesFromTheFirstStepUpToTheLimit) {
    const struct {
        std::size_t held, limit, next;
    } cases[] = {
        {0, MiB, 8 * KiB},         {8 * KiB, MiB, 16 * KiB}, {512 * KiB, MiB, MiB},
        {MiB, MiB, MiB},           {600 * KiB, MiB, MiB},    {0, 4 * KiB, 4 * KiB},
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
        {"a first step, budget empty", 0, 0, 8 * KiB, true},
        {"a first step into the last eighth", 7 * MiB + 512 * KiB, 0, 8 * KiB, true},
        {"a first step past the budget", budget - 4 * KiB, 0, 8 * KiB, false},
        {"a large step up to seven eighths", 6 * MiB, MiB, 2 * MiB, true},
        {"a large step into the last eighth", 7 * MiB - 4 * KiB, 512 * KiB, MiB, false},
        {"no step at all", budget, MiB, MiB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mayHold(c.used, c.held, c.wanted, budget), c.may);
    }
}

TEST(HeadBudgetTest, GrowingTakesFromTheBudgetAndReleasingGivesBack) {
    HeadBudget budget(64 * KiB, 32 * KiB);
    std::size_t first = 0;
    std::size_t second = 0;
    ASSERT_TRUE(budget.grow(first));   // 8 KiB
    ASSERT_TRUE(budget.grow(first));   // 16 KiB
    ASSERT_TRUE(budget.grow(first));   // 32 KiB: the limit
    EXPECT_FALSE(budget.grow(first));  // no more for one head
    EXPECT_EQ(first, 32 * KiB);
    ASSERT_TRUE(budget.grow(second));
    ASSERT_TRUE(budget.grow(second));
    EXPECT_FALSE(budget.grow(second));  // 32 + 32 would reach into the eighth kept for first steps
    EXPECT_EQ(second, 16 * KiB);
    budget.release(first);
    EXPECT_TRUE(budget.grow(second));
}

}  // namespace
}  // namespace wirelamp::http
