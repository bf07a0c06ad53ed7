// Raising the process's own limit on open descriptors as far as it may go.
#include "base/open_files.hpp"

#include <sys/resource.h>

namespace wirelamp::base {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // failing leaves the old limit, which still works
}

}  // namespace wirelamp::base
