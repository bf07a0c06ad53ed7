// A stand-in for writev, linked into one test program, that takes a few bytes at a time from the
// descriptor a test names, and is interrupted by a signal before every other call.
#pragma once

#include <cstddef>

namespace wirelamp::testing {

// From now on every other writev to `fd` fails with EINTR, as when a signal comes before anything
// is written, and the others write at most `bytes`, as when one comes once some are; -1 lets every
// writev reach the real one again.
void shortenWrites(int fd, std::size_t bytes);

}  // namespace wirelamp::testing
