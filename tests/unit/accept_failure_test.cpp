// What a failed accept4 means: wait, take the next, back off, or stop serving.
#include "http/listener.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace wirelamp::http {
namespace {

TEST(AcceptFailureTest, OnlyAListenerThatCannotRecoverStopsServing) {
    const struct {
        int error;
        AcceptFailure after;
    } cases[] = {
        {EAGAIN, AcceptFailure::drained},
        {ECONNABORTED, AcceptFailure::connectionFailed},
        {EINTR, AcceptFailure::connectionFailed},
        {EPROTO, AcceptFailure::connectionFailed},
        {EPERM, AcceptFailure::connectionFailed},
        {ENETUNREACH, AcceptFailure::connectionFailed},
        {EMFILE, AcceptFailure::shortOfResources},
        {ENFILE, AcceptFailure::shortOfResources},
        {ENOBUFS, AcceptFailure::shortOfResources},
        {ENOMEM, AcceptFailure::shortOfResources},
        {EIO, AcceptFailure::shortOfResources},  // unknown: logged and retried slowly, never spun on
        {EBADF, AcceptFailure::listenerFailed},
        {EINVAL, AcceptFailure::listenerFailed},
        {ENOTSOCK, AcceptFailure::listenerFailed},
        {EFAULT, AcceptFailure::listenerFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        EXPECT_EQ(afterAcceptFailure(c.error), c.after);
    }
}

}  // namespace
}  // namespace wirelamp::http
