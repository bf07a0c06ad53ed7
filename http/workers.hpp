// The serving threads, each with a worker of its own, owned in one place: started together, and
// stopped and joined together however serving ends.
#pragma once

#include "http/head_budget.hpp"
#include "http/limits.hpp"
#include "http/worker.hpp"

#include <deque>
#include <thread>
#include <vector>

namespace wirelamp::http {

// Every thread, the calling one included, runs its loop until stopped; an exception that escapes
// a loop is logged and the loop goes on, so a bug costs the handler it was in, not the service.
class Workers {
public:
    // The calling thread's worker only; its context is where the listener belongs.
    explicit Workers(const Limits& limits);
    // Stops every loop, then joins the threads: a join on a loop still running would never return.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Adds workers, each with a thread of its own, until there are `threads` counting the calling
    // thread's. A thread the system will not give (RLIMIT_NPROC, memory) leaves fewer workers,
    // not no service; anything else thrown leaves those started to the destructor.
    void start(unsigned threads);
    // Runs the calling thread's loop until stop().
    void run() noexcept;
    // Safe from any thread.
    void stop() noexcept;

    [[nodiscard]] Worker& calling() { return workers_.front(); }
    [[nodiscard]] Devices& devices() { return devices_; }
    // The workers in turn, the calling thread's included.
    [[nodiscard]] Worker& next() { return workers_[next_++ % workers_.size()]; }

private:
    const Limits limits_;
    HeadBudget heads_;
    Devices devices_;
    std::deque<Worker> workers_;  // never moved: threads hold references to them
    std::vector<std::jthread> threads_;
    std::size_t next_ = 0;
};

}  // namespace wirelamp::http
