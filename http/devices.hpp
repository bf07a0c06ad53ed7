// The devices a home network has, and what each may hold of the server, so that one that
// misbehaves only ever hurts itself.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace wirelamp::http {

// One device: an IPv4 address, or an IPv6 /64, inside which privacy extensions rotate a device's
// addresses. An IPv4 address mapped into IPv6, as the dual-stack socket shows IPv4 peers, is that
// IPv4 address.
struct DeviceKey {
    std::uint64_t bits = 0;  // the IPv4 address, or the /64's prefix
    bool ipv6 = false;
    bool operator==(const DeviceKey&) const = default;
};

[[nodiscard]] DeviceKey deviceOf(const boost::asio::ip::address& address);
// "192.168.1.23", or "fd00:1:2:3::/64", for the log.
[[nodiscard]] std::string describe(DeviceKey device);

// What one device may hold at once. A browser opens at most 6 connections to a host; a reverse
// proxy on the host makes all its clients one device and pools more, and a load generator such as
// `wrk -c64` is one device too: 512 serves them all, while 10,000 connections from one device
// cost the server no more than 512. An eighth of the service's head budget holds four heads of the
// full 1 MiB at once. Eight presses waiting cover a double click and a few automations.
struct DeviceCaps {
    std::size_t connections = 512;
    std::size_t headBytes = 4 << 20;
    std::size_t presses = 8;
};

// What one device holds now. It stays where it is while any of its connections is open.
struct DeviceShare {
    explicit DeviceShare(DeviceKey device) : device(device) {}
    const DeviceKey device;
    std::size_t connections = 0;  // under the table's lock
    std::atomic<std::size_t> headBytes{0};
    std::atomic<std::size_t> presses{0};
};

// Adds `amount` to `held` unless that would pass `cap`; false, and `held` unchanged, if it would.
[[nodiscard]] bool addWithin(std::atomic<std::size_t>& held, std::size_t amount, std::size_t cap) noexcept;

// Shared by every thread of the server.
class Devices {
public:
    explicit Devices(const DeviceCaps& caps) : caps(caps) {}
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    // A connection's place in its device's share, given back when it goes.
    class Hold {
    public:
        Hold(Devices& devices, DeviceShare& share) : devices_(&devices), share_(&share) {}
        Hold(Hold&& other) noexcept : devices_(other.devices_), share_(std::exchange(other.share_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (share_) devices_->leave(*share_);
        }
        [[nodiscard]] DeviceShare& share() const { return *share_; }
        [[nodiscard]] Devices& devices() const { return *devices_; }

    private:
        Devices* devices_;
        DeviceShare* share_;
    };

    // nullopt when the device already has all the connections it may.
    [[nodiscard]] std::optional<Hold> admit(DeviceKey device);

    // A press waiting for the switch, or under way; false at the device's cap.
    [[nodiscard]] bool takePress(DeviceShare& share) noexcept { return addWithin(share.presses, 1, caps.presses); }
    void releasePress(DeviceShare& share) noexcept { share.presses.fetch_sub(1, std::memory_order_relaxed); }

    const DeviceCaps caps;

private:
    struct Hash {
        std::size_t operator()(DeviceKey key) const noexcept {
            return std::hash<std::uint64_t>()(key.bits) ^ static_cast<std::size_t>(key.ipv6);
        }
    };

    void leave(DeviceShare& share) noexcept;

    std::mutex mutex_;
    std::unordered_map<DeviceKey, DeviceShare, Hash> shares_;  // nodes: a share never moves
};

// Logs that `device` was refused at its cap of `amount` `what` ("512", "connections"), at most
// once a minute for all devices together: a flood must not flood the log.
void logRefused(DeviceKey device, std::size_t amount, std::string_view what) noexcept;

}  // namespace wirelamp::http
