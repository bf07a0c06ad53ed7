// What a flood from one device costs the server, run in-process so its heap can be weighed:
// idle connections at the same cost served or not, and heads still arriving within one budget.
#include "http/answers.hpp"
#include "http/server.hpp"
#include "support/client.hpp"
#include "support/heap.hpp"
#include "support/in_process.hpp"
#include "support/raw_client.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using namespace std::chrono_literals;

// The heap the server takes on for `count` connections, once they are open and, if `served`, have
// had one answer each, and all of them are idle. Four come from each device, as from a household.
std::ptrdiff_t heapForIdle(int count, bool served) {
    const auto before = static_cast<std::ptrdiff_t>(liveHeapBytes());
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<RawClient>(householdAddress(i)));
    const std::string request = requestText("GET", "/");
    for (auto& client : clients) {
        if (!served) break;
        client->send(request);
        EXPECT_TRUE(client->receive(5s, "at once\n").ends_with("at once\n"));
    }
    std::this_thread::sleep_for(300ms);  // every connection accepted and waiting
    const auto clientsOwn = static_cast<std::ptrdiff_t>(clients.capacity() * sizeof(clients[0]) +
                                                        clients.size() * sizeof(RawClient));
    return static_cast<std::ptrdiff_t>(liveHeapBytes()) - before - clientsOwn;
}

class FloodTest : public ServiceTest {};

TEST_F(FloodTest, AnIdleServedConnectionCostsNoMoreThanAnUnservedOne) {
    static const http::Routes routes{{"/", answerAtOnce}};
    std::jthread server = serveInProcess(routes, {});
    constexpr int count = 2000;
    // Asio keeps the state of closed sockets for reuse: fill its pools first, so both rounds find them full.
    static_cast<void>(heapForIdle(count, false));
    std::this_thread::sleep_for(300ms);
    const std::ptrdiff_t unserved = heapForIdle(count, false);
    std::this_thread::sleep_for(300ms);  // the closed connections gone
    const std::ptrdiff_t served = heapForIdle(count, true);
    RecordProperty("unserved_bytes_per_connection", std::to_string(unserved / count));
    RecordProperty("served_bytes_per_connection", std::to_string(served / count));
    EXPECT_GT(unserved, 0);
    // A frame kept from the request would be hundreds of bytes; allow a few for the allocator's slack.
    EXPECT_LE(served, unserved + count * 32) << "unserved " << unserved / count << " B, served " << served / count
                                             << " B per connection";
}

// Each `count` connections send a head of `bytes` that never ends; the answers each got soon after.
std::vector<std::string> unfinishedHeads(std::vector<std::unique_ptr<RawClient>>& clients, int count,
                                         std::size_t bytes) {
    std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    while (head.size() + line.size() < bytes) head += line;
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) {
        auto& client = clients.emplace_back(std::make_unique<RawClient>());
        client->send(head);
        answers.push_back(client->receive(300ms));
    }
    return answers;
}

TEST_F(FloodTest, UnfinishedHeadsStayWithinTheirBudgetAndOthersAreStillServed) {
    static const http::Routes routes{{"/", answerAtOnce}};
    constexpr std::size_t budget = 4 << 20;
    std::jthread server = serveInProcess(routes, {.headBudgetBytes = budget});
    const std::size_t before = liveHeapBytes();

    std::vector<std::unique_ptr<RawClient>> flood;
    const auto answers = unfinishedHeads(flood, 8, 900 << 10);
    const std::size_t during = liveHeapBytes();
    int refused = 0;
    for (const auto& answer : answers) {
        if (answer.empty()) continue;  // held, waiting for the rest of its head
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 40);
        ++refused;
    }
    // Seven eighths of 4 MiB hold three heads of 900 KiB (1 MiB of room each); the rest are refused.
    EXPECT_EQ(refused, 5);
    EXPECT_LE(during - before, budget + (1 << 20));
    EXPECT_EQ(get("/").body(), "at once\n");

    // Room given back is room another head can have, up to the single-request limit.
    flood.clear();
    std::this_thread::sleep_for(200ms);
    std::vector<std::unique_ptr<RawClient>> next;
    EXPECT_EQ(unfinishedHeads(next, 3, 900 << 10), std::vector<std::string>(3));
    next.back()->send("\r\n");
    EXPECT_TRUE(next.back()->receive(2s, "at once\n").starts_with("HTTP/1.1 200 "));
}

}  // namespace
}  // namespace wirelamp::testing
