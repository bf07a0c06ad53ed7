// One run of a probe shared by every caller that arrived before it started, so a flood of callers
// starts one child at a time and no caller is answered with a state older than its own call.
#pragma once

#include "tunnel/wireguard.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wirelamp::tunnel {

// Callers may be on any thread. At most one probe runs and at most one more is waited for: a
// caller that finds a probe running joins the next one, which starts when the running one ends,
// so it never shares a result that was being measured before it asked (Go's singleflight, with
// a generation). A caller alone starts a probe of its own at once.
// A probe that has not ended by `deadline` (a child the kernel will not let go of) still counts
// as the one running, while its callers and those waiting for the next are answered unknown, as
// is anyone who asks before it ends.
class SharedProbe {
public:
    using Probe = std::function<boost::asio::awaitable<TunnelReading>()>;

    SharedProbe(Probe probe, std::chrono::milliseconds deadline) : probe_(std::move(probe)), deadline_(deadline) {}
    SharedProbe(const SharedProbe&) = delete;
    SharedProbe& operator=(const SharedProbe&) = delete;

    // The result of a probe started no earlier than this call, delivered on the caller's executor.
    // Awaited without a frame of its own.
    [[nodiscard]] auto result() {
        return boost::asio::async_initiate<const boost::asio::deferred_t&, void(TunnelReading)>(
            [this](auto handler) {
                const boost::asio::any_io_executor own = boost::asio::get_associated_executor(handler);
                join({std::move(handler), own});
            },
            boost::asio::deferred);
    }

private:
    struct Caller {
        boost::asio::any_completion_handler<void(TunnelReading)> handler;
        boost::asio::any_io_executor executor;  // where it resumes, and where a probe it starts runs
    };

    void join(Caller caller);
    void start(const boost::asio::any_io_executor& executor, unsigned long run) noexcept;
    void finished(TunnelReading result) noexcept;
    void overdue(unsigned long run) noexcept;
    static void deliver(Caller& caller, TunnelReading result) noexcept;

    const Probe probe_;
    const std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    bool alive_ = false;           // a probe runs, or has run past its deadline and not yet ended
    bool late_ = false;            // that probe is past its deadline
    unsigned long run_ = 0;        // which probe is the latest
    std::shared_ptr<boost::asio::steady_timer> timer_;  // its deadline
    std::vector<Caller> running_;  // the callers of the probe that runs now
    std::vector<Caller> next_;     // the callers who came while it ran
};

}  // namespace wirelamp::tunnel
