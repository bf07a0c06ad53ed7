// The service's route table: which handler answers which path.
#include "web/routes.hpp"

#include "web/page.hpp"
#include "web/state.hpp"
#include "web/toggle.hpp"

namespace wirelamp::web {

http::Routes routes() { return {{"/", handleStatus}, {"/state", handleState}, {"/toggle", handleToggle}}; }

}  // namespace wirelamp::web
