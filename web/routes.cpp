// The service's route table: which handler answers which path.
#include "web/routes.hpp"

#include "web/page.hpp"
#include "web/toggle.hpp"

namespace wirelamp::web {

http::Routes routes() { return {{"/", handleStatus}, {"/toggle", handleToggle}}; }

}  // namespace wirelamp::web
