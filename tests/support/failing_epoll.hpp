// A stand-in for epoll_ctl, linked into one test program, that refuses the registrations a test names.
#pragma once

namespace wirelamp::testing {

enum class Refuse {
    nothing,
    pidfds,             // every pidfd
    servedConnections,  // sockets accepted on port 80
};

// From now on, adding such a descriptor to an epoll set fails with ENOSPC, as it does past
// fs.epoll.max_user_watches; everything else reaches the real epoll_ctl.
void refuseRegistration(Refuse what);

}  // namespace wirelamp::testing
