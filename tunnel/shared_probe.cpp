// One run of a probe shared by every caller that arrived before it started.
#include "tunnel/shared_probe.hpp"

#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <exception>
#include <memory>
#include <utility>

namespace wirelamp::tunnel {

namespace asio = boost::asio;

void SharedProbe::join(Caller caller) {
    std::unique_lock lock(mutex_);
    if (late_) {
        lock.unlock();
        deliver(caller, TunnelReading{});
        return;
    }
    if (alive_) {
        next_.push_back(std::move(caller));
        return;
    }
    running_.push_back(std::move(caller));
    alive_ = true;
    const unsigned long run = ++run_;
    const asio::any_io_executor executor = running_.front().executor;
    lock.unlock();
    start(executor, run);
}

void SharedProbe::start(const asio::any_io_executor& executor, unsigned long run) noexcept {
    std::shared_ptr<asio::steady_timer> timer;
    try {
        timer = std::make_shared<asio::steady_timer>(executor, deadline_);
    } catch (const std::exception&) {
        // No memory for a deadline: its callers wait for its end, which its own time limit bounds.
    }
    {
        std::lock_guard lock(mutex_);
        timer_ = timer;
    }
    if (timer) {
        try {
            timer->async_wait([this, run](const boost::system::error_code& error) {
                if (!error) overdue(run);
            });
        } catch (const std::exception&) {
        }
    }
    try {
        asio::co_spawn(executor, probe_(), [this](std::exception_ptr escaped, TunnelReading result) {
            finished(escaped ? TunnelReading{} : result);
        });
    } catch (const std::exception&) {
        // Not even started (no memory): its callers learn nothing rather than wait for ever.
        finished(TunnelReading{});
    }
}

void SharedProbe::overdue(unsigned long run) noexcept {
    std::vector<Caller> answered;
    std::vector<Caller> waiting;
    std::unique_lock lock(mutex_);
    // It ended in time: a wait that expired just as it was cancelled still comes here.
    if (run != run_ || !alive_) return;
    late_ = true;
    answered.swap(running_);
    waiting.swap(next_);
    lock.unlock();
    base::logLine("tunnel: wg show has not ended after its time limit; the tunnel's state is unknown until it does");
    for (Caller& caller : answered) deliver(caller, TunnelReading{});
    for (Caller& caller : waiting) deliver(caller, TunnelReading{});
}

void SharedProbe::finished(TunnelReading result) noexcept {
    std::vector<Caller> answered;
    std::shared_ptr<asio::steady_timer> timer;
    std::unique_lock lock(mutex_);
    timer.swap(timer_);
    late_ = false;
    answered.swap(running_);
    running_.swap(next_);
    alive_ = !running_.empty();
    const unsigned long run = alive_ ? ++run_ : run_;
    const asio::any_io_executor executor = alive_ ? running_.front().executor : asio::any_io_executor();
    lock.unlock();
    if (timer) timer->cancel();
    if (executor) start(executor, run);
    for (Caller& caller : answered) deliver(caller, result);
}

void SharedProbe::deliver(Caller& caller, TunnelReading result) noexcept {
    // Each caller resumes on its own thread, never inside this call. Handlers are only ever moved
    // into new places: Boost 1.81's any_completion_handler recurses without end when assigned.
    // With no memory to move it to its own thread, it resumes here for a moment rather than wait
    // for ever (a switch waiting on it would hold every later press).
    using Handler = decltype(caller.handler);
    std::shared_ptr<Handler> handler;
    try {
        handler = std::make_shared<Handler>(std::move(caller.handler));
    } catch (const std::exception&) {
        std::move(caller.handler)(result);
        return;
    }
    try {
        asio::post(caller.executor, [handler, result] { std::move(*handler)(result); });
    } catch (const std::exception&) {
        std::move(*handler)(result);
    }
}

}  // namespace wirelamp::tunnel
