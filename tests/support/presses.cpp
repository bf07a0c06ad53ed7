// Presses of the button on connections of their own, answered later, for tests that make them overlap.
#include "support/presses.hpp"

#include <string>

namespace wirelamp::testing {

std::future<TimedReply> pressLater(std::string_view state, std::chrono::milliseconds wait,
                                   boost::asio::ip::address_v4 from) {
    const std::string target = state.empty() ? "/toggle" : "/toggle?to=" + std::string(state);
    return std::async(std::launch::async, [target, wait, from] {
        Connection connection(wait, from);
        const auto sent = std::chrono::steady_clock::now();
        connection.send(requestText("POST", target));
        TimedReply reply{connection.read()};
        reply.took = std::chrono::steady_clock::now() - sent;
        return reply;
    });
}

}  // namespace wirelamp::testing
