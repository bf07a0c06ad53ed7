// The service's route table: which handler answers which path.
#pragma once

#include "http/router.hpp"

namespace wirelamp::web {

// "/" to the status page, "/state" to its JSON for scripts, "/toggle" to the switch.
[[nodiscard]] http::Routes routes();

}  // namespace wirelamp::web
