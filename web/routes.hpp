// The service's route table: which handler answers which path.
#pragma once

#include "http/router.hpp"

namespace wirelamp::web {

// "/" to the status page, "/toggle" to the switch.
[[nodiscard]] http::Routes routes();

}  // namespace wirelamp::web
