// The bytes every connection of the process together may hold for request heads still arriving.
#pragma once

#include "http/devices.hpp"

#include <atomic>
#include <cstddef>

namespace wirelamp::http {

// A head is charged for the room its buffer takes, which grows as the head does, from the first
// read's 512 bytes: a head of one byte costs 512, not a browser's worth.
inline constexpr std::size_t firstHeadRoom = 512;
// Room up to this, enough for any browser's request, may use the whole budget; beyond it, only
// while an eighth stays free for such heads, so a flood of large heads leaves others room.
inline constexpr std::size_t smallHeadRoom = 8 << 10;

// The room a head holding `held` asks for next: twice as much, from firstHeadRoom up to `limit`.
[[nodiscard]] std::size_t nextRoom(std::size_t held, std::size_t limit);

// Whether a head holding `held` bytes may hold `wanted` when all heads hold `used` (its `held`
// included) of `budget`.
[[nodiscard]] bool mayHold(std::size_t used, std::size_t held, std::size_t wanted, std::size_t budget);

// Shared by every thread of the server.
class HeadBudget {
public:
    // `budget` for all heads together, `deviceShare` for those of one device, `limit` for any one.
    HeadBudget(std::size_t budget, std::size_t deviceShare, std::size_t limit)
        : budget_(budget), deviceShare_(deviceShare), limit_(limit) {}
    HeadBudget(const HeadBudget&) = delete;
    HeadBudget& operator=(const HeadBudget&) = delete;

    // Raises `held`, a head of `device`, to its next room if the budget and the device's share
    // allow; false, with `held` unchanged, if not or when it already has all that one head may.
    [[nodiscard]] bool grow(std::size_t& held, DeviceShare& device) noexcept;
    void release(std::size_t held, DeviceShare& device) noexcept {
        used_.fetch_sub(held, std::memory_order_relaxed);
        device.headBytes.fetch_sub(held, std::memory_order_relaxed);
    }

private:
    const std::size_t budget_;
    const std::size_t deviceShare_;
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace wirelamp::http
