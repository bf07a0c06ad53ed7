// One run of a probe shared by every caller that arrived before it started.
#include "tunnel/shared_probe.hpp"

#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

namespace wirelamp::tunnel {

namespace asio = boost::asio;

void SharedProbe::join(Caller caller) {
    std::unique_lock lock(mutex_);
    if (!running_.empty()) {
        next_.push_back(std::move(caller));
        return;
    }
    running_.push_back(std::move(caller));
    const asio::any_io_executor executor = running_.front().executor;
    lock.unlock();
    start(executor);
}

void SharedProbe::start(const asio::any_io_executor& executor) noexcept {
    try {
        asio::co_spawn(executor, probe_(), [this](std::exception_ptr escaped, TunnelState result) {
            finished(escaped ? TunnelState::unknown : result);
        });
    } catch (const std::exception&) {
        // Not even started (no memory): its callers learn nothing rather than wait for ever.
        finished(TunnelState::unknown);
    }
}

void SharedProbe::finished(TunnelState result) noexcept {
    std::vector<Caller> answered;
    std::unique_lock lock(mutex_);
    answered.swap(running_);
    running_.swap(next_);
    const asio::any_io_executor executor = running_.empty() ? asio::any_io_executor() : running_.front().executor;
    lock.unlock();
    if (executor) start(executor);
    // Each caller resumes on its own thread, never inside this call. Handlers are only ever moved
    // into new places: Boost 1.81's any_completion_handler recurses without end when assigned.
    for (Caller& caller : answered) {
        try {
            asio::post(caller.executor,
                       [handler = std::move(caller.handler), result]() mutable { std::move(handler)(result); });
        } catch (const std::exception& error) {
            // Dropping the handler ends the caller's coroutine, and with it its connection.
            base::logLine({"tunnel: a wait for wg show lost its answer: ", error.what()});
        }
    }
}

}  // namespace wirelamp::tunnel
