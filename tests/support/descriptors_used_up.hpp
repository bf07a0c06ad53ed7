// A service started with room for few descriptors, and enough connections to use them all up.
#pragma once

#include "support/client.hpp"
#include "support/time_scale.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {

// A launcher for ServiceOptions: the service may hold 64 descriptors, and cannot raise that.
[[nodiscard]] inline std::vector<std::string> withFewDescriptors() { return {"prlimit", "--nofile=64:64"}; }

// More connections than a service started so can take, held open until released: its accepts
// then fail for want of a descriptor. Made once the service has had the time to meet them all.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        for (int i = 0; i < 100; ++i) held_.push_back(std::make_unique<Connection>());
        std::this_thread::sleep_for(scaled(std::chrono::milliseconds(500)));
    }
    // Closes them all, which gives the service its descriptors back.
    void release() { held_.clear(); }

private:
    std::vector<std::unique_ptr<Connection>> held_;
};

}  // namespace wirelamp::testing
