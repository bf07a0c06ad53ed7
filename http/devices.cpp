// The devices a home network has, and what each may hold of the server.
#include "http/devices.hpp"

#include "base/log.hpp"


namespace wirelamp::http {

// Reduces peer addresses to device keys and counts each device's open connections under one mutex.
// Admitting finds or creates the share and wraps it in a Hold, whose destructor leads to leave(),
// which drops the share with its last connection. The atomic counters inside a share are raised
// through addWithin() without that mutex.
DeviceKey deviceOf(const boost::asio::ip::address& address) {
    if (address.is_v4()) return {address.to_v4().to_uint(), false};
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return {boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint(), false};
    const auto bytes = v6.to_bytes();
    std::uint64_t prefix = 0;
    // The first byte ends up most significant, so fd00:1:2:3::/64 gives 0xfd00000100020003;
    // describe() unpacks in the same order.
    for (std::size_t i = 0; i < 8; ++i) prefix = prefix << 8 | bytes[i];
    return {prefix, true};
}

std::string describe(DeviceKey device) {
    if (!device.ipv6) return boost::asio::ip::address_v4(static_cast<std::uint32_t>(device.bits)).to_string();
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(device.bits >> (56 - 8 * i));
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::optional<Devices::Hold> Devices::admit(DeviceKey device) {
    std::lock_guard lock(mutex_);
    DeviceShare& share = shares_.try_emplace(device, device).first->second;
    if (share.connections >= caps.connections) return std::nullopt;
    ++share.connections;
    return Hold(*this, share);
}

void Devices::leave(DeviceShare& share) noexcept {
    std::lock_guard lock(mutex_);
    // Erasing destroys the share, so no reference to it may be used afterwards.
    if (--share.connections == 0) shares_.erase(share.device);
}

bool addWithin(std::atomic<std::size_t>& held, std::size_t amount, std::size_t cap) noexcept {
    std::size_t now = held.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads `now`, so the cap is tested again: with 7 held of 8, two
        // threads adding 1 cannot both succeed.
        if (now + amount > cap) return false;
    } while (!held.compare_exchange_weak(now, now + amount, std::memory_order_relaxed));
    return true;
}

void logRefused(DeviceKey device, std::size_t amount, std::string_view what) noexcept {
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> lastLogged{std::numeric_limits<Clock::rep>::min()};
    const auto now = Clock::now().time_since_epoch().count();
    auto last = lastLogged.load(std::memory_order_relaxed);
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)).count();
    // The minimum means nothing was logged yet; testing it first keeps `now - last` from
    // overflowing.
    if (last != std::numeric_limits<Clock::rep>::min() && now - last < interval) return;
    // Of several threads that read the same `last`, one wins the exchange and logs.
    if (!lastLogged.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
    try {
        base::logLine({"http: device ", describe(device), " is at its cap of ", std::to_string(amount), " ", what,
                       "; refusing it more (said at most once a minute)"});
    } catch (const std::exception&) {
        // No memory to name it: the refusal stands, unlogged.
    }
}

}  // namespace wirelamp::http
