// The bytes this process has allocated and not freed, under glibc's allocator or a sanitizer's.
#pragma once

#include <cstddef>

namespace wirelamp::testing {

[[nodiscard]] std::size_t liveHeapBytes();

}  // namespace wirelamp::testing
