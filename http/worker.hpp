// One serving thread's own state: the io_context it alone runs and its connections' time limits.
#pragma once

#include "http/deadlines.hpp"
#include "http/head_budget.hpp"
#include "http/limits.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace wirelamp::http {

struct Worker {
    Worker(const Limits& limits, HeadBudget& heads)
        : clientLimit(context.get_executor(), limits.clientTimeout),
          closing(context.get_executor(), std::chrono::milliseconds(500)),
          heads(heads) {}

    boost::asio::io_context context{1};
    // Between connections there may be nothing to do: run() returns only once stopped.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning{context.get_executor()};
    Deadlines clientLimit;  // declared after the context: they must go before it does
    Deadlines closing;
    HeadBudget& heads;  // shared with every other worker
};

}  // namespace wirelamp::http
