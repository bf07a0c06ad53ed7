// Presses of the button on connections of their own, answered later, for tests that make them overlap.
#include "support/presses.hpp"

#include <string>

namespace wirelamp::testing {

std::future<Reply> pressLater(std::string_view state, std::chrono::milliseconds wait, boost::asio::ip::address_v4 from) {
    const std::string target = state.empty() ? "/toggle" : "/toggle?to=" + std::string(state);
    return std::async(std::launch::async, [target, wait, from] {
        Connection connection(wait, from);
        connection.send(requestText("POST", target));
        return connection.read();
    });
}

}  // namespace wirelamp::testing
