// A stand-in for socket, linked into one test program, that refuses the address family a test names.
#pragma once

namespace wirelamp::testing {

// From now on every socket of `family` (AF_INET6) fails with EAFNOSUPPORT, as on a host whose
// kernel has no IPv6; AF_UNSPEC lets every socket reach the real one again.
void refuseFamily(int family);

}  // namespace wirelamp::testing
