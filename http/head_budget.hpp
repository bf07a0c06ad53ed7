// The bytes every connection of the process together may hold for request heads still arriving.
#pragma once

#include <atomic>
#include <cstddef>

namespace wirelamp::http {

// A head starts with this much room, enough for any browser's request; room beyond it is granted
// only while an eighth of the budget stays free for heads that need no more, so a flood of large
// heads leaves other devices room to be served.
inline constexpr std::size_t firstHeadRoom = 8 << 10;

// The room a head holding `held` asks for next: twice as much, from firstHeadRoom up to `limit`.
[[nodiscard]] std::size_t nextRoom(std::size_t held, std::size_t limit);

// Whether a head holding `held` bytes may hold `wanted` when all heads hold `used` (its `held`
// included) of `budget`.
[[nodiscard]] bool mayHold(std::size_t used, std::size_t held, std::size_t wanted, std::size_t budget);

// Shared by every thread of the server.
class HeadBudget {
public:
    // `budget` for all heads together, `limit` for any one of them.
    HeadBudget(std::size_t budget, std::size_t limit) : budget_(budget), limit_(limit) {}
    HeadBudget(const HeadBudget&) = delete;
    HeadBudget& operator=(const HeadBudget&) = delete;

    // Raises `held` to its next room if the budget allows; false, with `held` unchanged, if not
    // or when it already has all that one head may.
    [[nodiscard]] bool grow(std::size_t& held) noexcept;
    void release(std::size_t held) noexcept { used_.fetch_sub(held, std::memory_order_relaxed); }

private:
    const std::size_t budget_;
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace wirelamp::http
