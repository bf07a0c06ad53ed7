// One switch of the tunnel at a time for the whole service: presses that overlap join, wait or give way.
#include "tunnel/switch_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace wirelamp::tunnel {

namespace asio = boost::asio;

asio::awaitable<PressResult> SwitchQueue::press(Asked asked) {
    const auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    std::unique_lock lock(mutex_);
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
    } else {
        if (next_ && next_->asked == asked) {
            next_->presses.push_back(waiter);
        } else {
            if (next_) answer(*next_, Overtaken{asked});
            next_ = Job{asked, {waiter}};
        }
        waiter->wake.expires_after(waitLimit_);
    }
    for (;;) {
        if (waiter->result) co_return *waiter->result;  // a switch that started inline may be done
        lock.unlock();
        co_await waiter->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        lock.lock();
        if (waiter->result) co_return *waiter->result;
        if (next_) {
            auto& waiting = next_->presses;
            if (const auto it = std::find(waiting.begin(), waiting.end(), waiter); it != waiting.end()) {
                waiting.erase(it);
                if (waiting.empty()) next_.reset();
                co_return Busy{};
            }
        }
        // Its turn came as its time ran out: its switch is under way, and has a time limit of its own.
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
            // No memory to probe or switch with: nothing was done, and nothing is known.
        }
        std::lock_guard lock(mutex_);
        answer(*running_, result);
        running_ = std::move(next_);
        next_.reset();
        if (!running_) co_return;
        asked = running_->asked;
    }
}

asio::awaitable<PressResult> SwitchQueue::carryOut(Asked asked) {
    const std::optional<HostTurn> turn = co_await tools_.takeTurn(waitLimit_);
    if (!turn) co_return Busy{};
    const TunnelState state = co_await tools_.probe();
    const bool up = asked == Asked::flip ? state != TunnelState::up : asked == Asked::up;
    if (state == (up ? TunnelState::up : TunnelState::down)) co_return Reached{};
    // Down, or unknown: the switch itself finds out, and the real `wg-quick` refuses cleanly when
    // the tunnel is already there.
    const CommandOutcome outcome = co_await tools_.run(up);
    if (!outcome) co_return outcome.error();
    co_return Reached{};
}

void SwitchQueue::answer(Job& job, const PressResult& result) {
    for (const auto& waiter : job.presses) {
        waiter->result = result;
        try {
            asio::post(waiter->wake.get_executor(), [waiter] { waiter->wake.cancel(); });
        } catch (const std::exception&) {
            // No memory to wake it with: a press still waiting for its turn finds its answer when its
            // time runs out; one that joined a switch waits until its client gives up.
        }
    }
    job.presses.clear();
}

asio::awaitable<PressResult> pressFor(Asked asked) {
    // Never destroyed: presses may still wait on it while the process exits.
    static SwitchQueue& queue = *new SwitchQueue(
        {tunnelState, wgQuick, [](std::chrono::milliseconds limit) { return takeHostTurn(hostTurnFile, limit); }},
        std::chrono::seconds(30));
    co_return co_await queue.press(asked);
}

}  // namespace wirelamp::tunnel
