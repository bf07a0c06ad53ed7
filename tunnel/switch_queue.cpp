// One switch of the tunnel at a time for the whole service: presses that overlap join, wait or give way.
#include "tunnel/switch_queue.hpp"

#include "base/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace wirelamp::tunnel {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

asio::awaitable<PressResult> SwitchQueue::press(Asked asked) {
    const auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor, Clock::now() + waitLimit_);
    std::unique_lock lock(mutex_);
    if (stopping_) co_return Busy{};
    if (!running_) {
        running_ = Job{asked, {waiter}};
        lock.unlock();
        // Runs on this press's executor while there are jobs, starting inline: not under the lock.
        try {
            asio::co_spawn(waiter->wake.get_executor(), runJobs(), asio::detached);
        } catch (const std::exception&) {
            // No memory to start it with: nothing was done for anyone who came meanwhile either.
            lock.lock();
            answer(*running_, Busy{});
            if (next_) answer(*next_, Busy{});
            running_.reset();
            next_.reset();
            co_return Busy{};
        }
        lock.lock();
    } else if (!next_ && asked != Asked::flip && running_->asked == asked) {
        running_->presses.push_back(waiter);
    } else if (next_ && next_->asked == asked) {
        next_->presses.push_back(waiter);
    } else {
        // Made before the waiting job's presses are told 409, so that job can never run after all.
        Job replacement{asked, {waiter}};
        if (next_) answer(*next_, Overtaken{asked});
        next_ = std::move(replacement);
    }
    for (;;) {
        if (waiter->result) co_return *waiter->result;  // a switch that started inline may be done
        lock.unlock();
        co_await waiter->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        lock.lock();
        if (waiter->result) co_return *waiter->result;
        if (leave(next_, waiter)) {
            if (next_->presses.empty()) next_.reset();
            co_return Busy{};
        }
        // A running job that is still waiting for the host's turn runs on for its other presses;
        // it gives up when none are left.
        if (running_ && !running_->begun && leave(running_, waiter)) co_return Busy{};
        // Its switch began as its time ran out: that has a time limit of its own.
        waiter->wake.expires_at(asio::steady_timer::time_point::max());
    }
}

asio::awaitable<void> SwitchQueue::runJobs() {
    Asked asked;
    {
        std::lock_guard lock(mutex_);
        asked = running_->asked;
    }
    for (;;) {
        PressResult result = Busy{};
        try {
            result = co_await carryOut(asked);
        } catch (const std::exception&) {
            // No memory to take the turn or probe with: nothing was done (carryOut answers for a
            // switch it started).
        }
        std::lock_guard lock(mutex_);
        answer(*running_, result);
        running_ = std::move(next_);
        next_.reset();
        ended_.notify_all();
        if (!running_) co_return;
        asked = running_->asked;
    }
}

asio::awaitable<std::optional<HostTurn>> SwitchQueue::takeTurnForRunningJob() {
    Clock::time_point tried{};
    for (;;) {
        // Until the last of its presses has waited its limit; one that joins meanwhile extends it.
        Clock::time_point until{};
        {
            std::lock_guard lock(mutex_);
            for (const auto& waiter : running_->presses) until = std::max(until, waiter->deadline);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (until <= tried || left <= std::chrono::milliseconds::zero()) co_return std::nullopt;
        tried = until;
        std::optional<HostTurn> turn = co_await tools_.takeTurn(left);
        if (!turn) continue;
        std::lock_guard lock(mutex_);
        // Everyone may have given up just as it came, or the service begun to stop.
        if (running_->presses.empty() || stopping_) co_return std::nullopt;
        running_->begun = true;
        co_return turn;
    }
}

asio::awaitable<PressResult> SwitchQueue::carryOut(Asked asked) {
    const std::optional<HostTurn> turn = co_await takeTurnForRunningJob();
    if (!turn) co_return Busy{};
    const TunnelState state = co_await tools_.probe();
    const bool up = asked == Asked::flip ? state != TunnelState::up : asked == Asked::up;
    if (state == (up ? TunnelState::up : TunnelState::down)) co_return Reached{};
    // Down, or unknown: the switch itself finds out, and the real `wg-quick` refuses cleanly when
    // the tunnel is already there.
    CommandOutcome outcome;
    try {
        outcome = co_await tools_.run(up);
    } catch (const std::exception&) {
        // No memory to follow a switch that may have started: never say that nothing was done.
        co_return ToolFailure{WaitFailed{ENOMEM}};
    }
    if (!outcome) co_return outcome.error();
    try {
        co_await settle(up);
    } catch (const std::exception&) {
        // No memory to wait with: the switch itself succeeded.
    }
    co_return Reached{};
}

asio::awaitable<void> SwitchQueue::settle(bool up) {
    // Unknown says nothing more for waiting: only the state it left is waited out.
    const TunnelState left = up ? TunnelState::down : TunnelState::up;
    const auto giveUp = Clock::now() + settleLimit_;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (co_await tools_.probe() == left && Clock::now() < giveUp) {
        pause.expires_after(std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

bool SwitchQueue::leave(std::optional<Job>& job, const std::shared_ptr<Waiter>& waiter) {
    if (!job) return false;
    auto& presses = job->presses;
    const auto it = std::find(presses.begin(), presses.end(), waiter);
    if (it == presses.end()) return false;
    presses.erase(it);
    return true;
}

void SwitchQueue::finish() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    if (next_) answer(*next_, Busy{});
    next_.reset();
    if (running_ && running_->begun) base::logLine("Stopping once the switch under way has ended");
    // A job that has not begun never will.
    ended_.wait(lock, [this] { return !running_ || !running_->begun; });
}

void SwitchQueue::answer(Job& job, const PressResult& result) noexcept {
    for (const auto& waiter : job.presses) {
        try {
            waiter->result = result;
        } catch (const std::exception&) {
            // Only a tool that could not be started carries text to copy (its name or path): with
            // no memory for it, the press still learns that nothing was done.
            waiter->result = Busy{};
        }
        try {
            asio::post(waiter->wake.get_executor(), [waiter] { waiter->wake.cancel(); });
        } catch (const std::exception&) {
            // No memory to wake it with: a press still waiting for its turn finds its answer when its
            // time runs out; one that joined a switch waits until its client gives up.
        }
    }
    job.presses.clear();
}

namespace {

SwitchQueue& serviceQueue() {
    // Never destroyed: presses may still wait on it while the process exits.
    static SwitchQueue& queue = *new SwitchQueue(
        {tunnelState, wgQuick, [](std::chrono::milliseconds limit) { return takeHostTurn(hostTurnFile, limit); }},
        timeLimits().pressWait, timeLimits().settle);
    return queue;
}

}  // namespace

asio::awaitable<PressResult> pressFor(Asked asked) { co_return co_await serviceQueue().press(asked); }

void finishSwitching() { serviceQueue().finish(); }

}  // namespace wirelamp::tunnel
