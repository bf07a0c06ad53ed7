// The bytes every connection of the process together may hold for request heads still arriving.
#include "http/head_budget.hpp"

#include <algorithm>

namespace wirelamp::http {

// Grows a head's room by doubling, charging each step first to the device's share and then to the
// budget common to all heads. Both charges are atomic, and `held` changes only after both succeed.
std::size_t nextRoom(std::size_t held, std::size_t limit) {
    return std::min(std::max(2 * held, firstHeadRoom), limit);
}

bool mayHold(std::size_t used, std::size_t held, std::size_t wanted, std::size_t budget) {
    if (wanted <= held) return true;
    const std::size_t after = used + (wanted - held);
    if (wanted <= smallHeadRoom) return after <= budget;
    // With a budget of 32 MiB, a head growing past 8 KiB is refused once the total would exceed 28
    // MiB.
    return after <= budget - budget / 8;
}

bool HeadBudget::grow(std::size_t& held, DeviceShare& device) noexcept {
    const std::size_t wanted = nextRoom(held, limit_);
    if (wanted <= held) return false;
    const std::size_t more = wanted - held;
    if (!addWithin(device.headBytes, more, deviceShare_)) {
        logRefused(device.device, deviceShare_ >> 10, "KiB of request heads");
        return false;
    }
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        if (!mayHold(used, held, wanted, budget_)) {
            // The device was charged first, so it gets `more` back; release() will later subtract
            // only the unchanged `held`.
            device.headBytes.fetch_sub(more, std::memory_order_relaxed);
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + more, std::memory_order_relaxed));
    held = wanted;
    return true;
}

}  // namespace wirelamp::http
