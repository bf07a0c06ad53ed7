// The serving threads, each with a worker of its own, owned in one place.
#include "http/workers.hpp"

#include "base/error_text.hpp"
#include "base/log.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace wirelamp::http {
namespace {

// Runs `context` until it is stopped; a bug thrown out of a handler is logged, then the loop
// resumes with the handlers still queued.
void runLoop(boost::asio::io_context& context) noexcept {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& bug) {
            base::logLine({"http: event loop: ", bug.what(), "; serving on"});
        } catch (...) {
            base::logLine("http: event loop: unknown exception; serving on");
        }
    }
}

}  // namespace

Workers::Workers(const Limits& limits)
    : limits_(limits),
      heads_(limits.headBudgetBytes, limits.devices.headBytes, limits.headerBytes),
      devices_(limits.devices) {
    workers_.emplace_back(limits_, heads_);
}

Workers::~Workers() {
    stop();
    threads_.clear();  // joins
}

void Workers::start(unsigned threads) {
    threads_.reserve(threads);
    while (workers_.size() < threads) {
        Worker& worker = workers_.emplace_back(limits_, heads_);
        try {
            threads_.emplace_back([&worker] { runLoop(worker.context); });
        } catch (const std::system_error& error) {
            workers_.pop_back();
            base::logLine({"http: serving on ", std::to_string(workers_.size()), " of ", std::to_string(threads),
                           " threads: pthread_create: ", base::errorText(error.code().value())});
            return;
        }
    }
}

void Workers::run() noexcept { runLoop(calling().context); }

void Workers::stop() noexcept {
    for (Worker& worker : workers_) worker.context.stop();
}

}  // namespace wirelamp::http
