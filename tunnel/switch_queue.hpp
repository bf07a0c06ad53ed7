// One switch of the tunnel at a time for the whole service: presses that overlap join, wait or give way.
#pragma once

#include "tunnel/host_turn.hpp"
#include "tunnel/outcome.hpp"
#include "tunnel/wireguard.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace wirelamp::tunnel {

// What a press asks for: a state, or the opposite of whatever the tunnel is in at its turn.
enum class Asked { flip, up, down };

// The tunnel is known to be where the press asked, or a switch took it there.
struct Reached {};
// A later press asked for something else before this one's turn came; nothing was done for it.
struct Overtaken {
    Asked by = Asked::flip;
};
// Its switch had not begun within the limit of its arrival (or there was no memory to wait with);
// nothing was done for it, nor will be (a switch it shared may still run for the others).
struct Busy {};
// Or the switch's own failure.
using PressResult = std::variant<Reached, Overtaken, Busy, ToolFailure>;

// Two `wg-quick`s at once lose the tunnel: the later `up` fails on the interface the earlier one
// made, and its trap deletes that interface on the way out. So one switch runs at a time, and
// one more job waits, as in systemd's job queue:
// - a press asking for the state the running switch was asked for joins it, while nothing waits
//   (a flip never joins: where it goes depends on the probe at its own turn);
// - any other press waits in the next job: it joins that job when it asks the same, or replaces
//   it, and those who waited there are answered Overtaken: the last press to arrive wins;
// - a job probes at its turn and runs `wg-quick` only when the tunnel is not known to be where it
//   asks; a flip goes the other way from what the probe says (up when it says nothing);
// - a switch that succeeded ends once the probe no longer finds the tunnel where it was, or after
//   `settleLimit`: `wg-quick down` returns while wireguard-go may still be exiting, and neither the
//   page after the answer nor the next switch may find the tunnel where it was;
// - a job takes the host's turn before it probes, so that no switch made by hand (wirelamp-try)
//   runs beside it; its switch has begun once it has the turn;
// - a press whose switch has not begun within `waitLimit` of its arrival is answered Busy and
//   leaves its job, which is dropped when nobody is left in it;
// - once the service is stopping, no switch begins: every press, and the waiting job's, is
//   answered Busy, and the stop waits for a switch under way, which would lose the tunnel if a
//   new instance switched beside it.
// Callers may be on any thread; each resumes on its own executor.
class SwitchQueue {
public:
    struct Tools {
        std::function<boost::asio::awaitable<TunnelState>()> probe;
        std::function<boost::asio::awaitable<CommandOutcome>(bool up)> run;
        std::function<boost::asio::awaitable<std::optional<HostTurn>>(std::chrono::milliseconds limit)> takeTurn;
    };

    SwitchQueue(Tools tools, std::chrono::milliseconds waitLimit, std::chrono::milliseconds settleLimit)
        : tools_(std::move(tools)), waitLimit_(waitLimit), settleLimit_(settleLimit) {}
    SwitchQueue(const SwitchQueue&) = delete;
    SwitchQueue& operator=(const SwitchQueue&) = delete;

    [[nodiscard]] boost::asio::awaitable<PressResult> press(Asked asked);

    // Lets no other switch begin, and returns once none is under way; blocks the calling thread.
    void finish();

private:
    // One press's wait: its timer is cancelled to wake it once `result` is set, and expires at
    // `deadline` if its switch has not begun by then. Both are touched under the queue's mutex, the
    // timer on its own executor alone.
    struct Waiter {
        Waiter(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::time_point deadline)
            : wake(executor, deadline), deadline(deadline) {}
        boost::asio::steady_timer wake;
        const std::chrono::steady_clock::time_point deadline;
        std::optional<PressResult> result;
    };
    struct Job {
        Asked asked;
        std::vector<std::shared_ptr<Waiter>> presses;
        bool begun = false;  // it has the host's turn: its presses wait for its end
    };

    boost::asio::awaitable<void> runJobs();
    boost::asio::awaitable<PressResult> carryOut(Asked asked);
    boost::asio::awaitable<std::optional<HostTurn>> takeTurnForRunningJob();
    boost::asio::awaitable<void> settle(bool up);
    static bool leave(std::optional<Job>& job, const std::shared_ptr<Waiter>& waiter);
    static void answer(Job& job, const PressResult& result) noexcept;

    const Tools tools_;
    const std::chrono::milliseconds waitLimit_;
    const std::chrono::milliseconds settleLimit_;
    std::mutex mutex_;
    std::condition_variable ended_;  // a running job has ended
    bool stopping_ = false;
    std::optional<Job> running_;  // its presses share its outcome
    std::optional<Job> next_;     // waits for its turn
};

// The service's one queue, over `wg show` and `wg-quick`; a press waits for its turn, and a switch
// for the probe to agree, as timeLimits() says (30 s and 5 s as shipped).
[[nodiscard]] boost::asio::awaitable<PressResult> pressFor(Asked asked);

// Stops that queue: returns once no switch is under way, and none will begin.
void finishSwitching();

}  // namespace wirelamp::tunnel
