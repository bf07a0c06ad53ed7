// A stand-in for accept4, linked into one test program, that fails with the errno a test names.
#pragma once

namespace wirelamp::testing {

// From now on every accept4 fails with `error`; 0 lets them reach the real accept4 again.
void failAccept(int error);

}  // namespace wirelamp::testing
