// One serving thread's own state: the io_context it alone runs and its connections' time limits.
#pragma once

#include "http/deadlines.hpp"
#include "http/limits.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace wirelamp::http {

struct Worker {
    explicit Worker(const Limits& limits)
        : clientLimit(context.get_executor(), limits.clientTimeout),
          closing(context.get_executor(), std::chrono::milliseconds(500)) {}

    boost::asio::io_context context{1};
    // Between connections there may be nothing to do: run() returns only once stopped.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning{context.get_executor()};
    Deadlines clientLimit;  // declared after the context: they must go before it does
    Deadlines closing;
};

}  // namespace wirelamp::http
