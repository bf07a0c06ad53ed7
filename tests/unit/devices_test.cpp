// Which device an address is, and each device's share: taken, capped and given back.
#include "http/devices.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace wirelamp::http {
namespace {

namespace ip = boost::asio::ip;

TEST(DeviceOf, AnIPv4AddressOrAnIPv6Slash64) {
    const struct {
        std::string_view address;
        std::string_view sameDeviceAs;
        std::string_view described;
    } cases[] = {
        // However the dual-stack socket spells an IPv4 peer, it is that IPv4 address.
        {"192.168.1.23", "::ffff:c0a8:117", "192.168.1.23"},
        {"::ffff:192.168.1.23", "192.168.1.23", "192.168.1.23"},
        {"fd00:1:2:3:a:b:c:d", "fd00:1:2:3::1", "fd00:1:2:3::/64"},
        {"2001:db8::1", "2001:db8::ffff:ffff:ffff:ffff", "2001:db8::/64"},
        {"::1", "::2", "::/64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const DeviceKey device = deviceOf(ip::make_address(c.address));
        EXPECT_EQ(device, deviceOf(ip::make_address(c.sameDeviceAs)));
        EXPECT_EQ(describe(device), c.described);
    }
    // Each pair sits just across a boundary. fd00:1:2:3 and fd00:1:2:4 differ in the fourth group,
    // the last one inside the /64. Mapped addresses all share their upper 64 bits, so cutting them
    // to a /64 before unmapping would make every IPv4 peer one device, and the last pair would
    // fail.
    const std::pair<std::string_view, std::string_view> others[] = {
        {"192.168.1.23", "192.168.1.24"},
        {"fd00:1:2:3::1", "fd00:1:2:4::1"},
        {"0.0.0.1", "::1"},  // the same bits, another family
        {"::ffff:192.168.1.23", "::ffff:192.168.1.24"},
    };
    for (const auto& [one, other] : others) {
        SCOPED_TRACE(std::string(one) + " | " + std::string(other));
        EXPECT_NE(deviceOf(ip::make_address(one)), deviceOf(ip::make_address(other)));
    }
}

TEST(Devices, EachDeviceHasItsOwnCapsAndGetsBackWhatItsConnectionsLeave) {
    // Caps this low are reached in a few calls. No head grows here, so headBytes never comes into
    // play.
    Devices devices({.connections = 2, .headBytes = 1024, .presses = 1});
    const DeviceKey flood = deviceOf(ip::make_address("192.168.1.66"));
    const DeviceKey phone = deviceOf(ip::make_address("192.168.1.23"));
    std::vector<Devices::Hold> held;
    // The holds are kept in `held` because a connection's place lasts as long as its Hold; one
    // left to die inside the loop would free its place and the third admit would succeed.
    for (int i = 0; i < 2; ++i) {
        auto hold = devices.admit(flood);
        ASSERT_TRUE(hold);
        held.push_back(std::move(*hold));
    }
    EXPECT_FALSE(devices.admit(flood)) << "a third connection of a device capped at two";
    auto phoneHold = devices.admit(phone);
    ASSERT_TRUE(phoneHold) << "another device is refused for the first one's connections";

    // One share for all of a device's connections.
    EXPECT_EQ(&held[0].share(), &held[1].share());
    // The press is taken through one connection and refused through the other, since the count
    // belongs to the shared share; the phone's own count is untouched.
    EXPECT_TRUE(devices.takePress(held[0].share()));
    EXPECT_FALSE(devices.takePress(held[1].share()));
    EXPECT_TRUE(devices.takePress(phoneHold->share()));
    devices.releasePress(held[0].share());
    // This press is never released, which is what gives the check for zero presses at the end its
    // meaning.
    EXPECT_TRUE(devices.takePress(held[1].share()));

    held.pop_back();
    // The admitted Hold is a temporary that ends with this statement, so one connection is left
    // and the clear below removes the last.
    EXPECT_TRUE(devices.admit(flood)) << "a connection gone is room for the next";
    held.clear();
    // Every connection gone, the device starts afresh.
    auto fresh = devices.admit(flood);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->share().presses, 0u);
    EXPECT_EQ(fresh->share().connections, 1u);
}

}  // namespace
}  // namespace wirelamp::http
