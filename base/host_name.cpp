// The name this machine calls itself, as the kernel holds it.
#include "base/host_name.hpp"

#include <unistd.h>

#include <climits>

namespace wirelamp::base {

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace wirelamp::base
