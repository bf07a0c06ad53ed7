// Standard error, where the service's log goes, caught in a file of its own while an in-process test runs.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace wirelamp::testing {

// A file with no name, so that tests running side by side never share one; a file, not a pipe,
// so that no amount of logging waits for a reader.
class CapturedLog {
public:
    CapturedLog() : file_(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)), saved_(::dup(STDERR_FILENO)) {
        EXPECT_GE(file_, 0);
        ::dup2(file_, STDERR_FILENO);
    }
    ~CapturedLog() {
        restore();
        ::close(file_);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Ends the capture and returns what was logged.
    std::string text() {
        restore();
        std::string text;
        char chunk[4096];
        for (ssize_t got; (got = ::pread(file_, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    int file_;
    int saved_;
};

}  // namespace wirelamp::testing
