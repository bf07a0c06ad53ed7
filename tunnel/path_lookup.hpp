// Finding a tool through PATH, refusing what lies under a relative entry.
#pragma once

#include "tunnel/outcome.hpp"

#include <boost/system/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace wirelamp::tunnel {

// The resolved path of `name`, or NotFound / FoundUnderRelativeEntry.
// `path` is the value of PATH, or nullopt when it is unset.
[[nodiscard]] boost::system::result<std::string, ToolFailure> lookPath(std::string_view name,
                                                                       std::optional<std::string_view> path);

}  // namespace wirelamp::tunnel
