// What a flood from one device costs the server, run in-process so its heap can be weighed:
// idle connections at the same cost served or not, and heads still arriving within one budget.
#include "http/answers.hpp"
#include "http/server.hpp"
#include "support/client.hpp"
#include "support/heap.hpp"
#include "support/in_process.hpp"
#include "support/service.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace wirelamp::testing {
namespace {

using namespace std::chrono_literals;

// A client socket with nothing of its own on the heap, so the heap weighs the server alone; from
// `source`, a loopback address of its own, as one of many devices.
class RawClient {
public:
    explicit RawClient(in_addr_t source = INADDR_LOOPBACK) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(source);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends all of `bytes`, or as much as the server takes before it closes.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // What arrives within `wait`, until the server has sent `ending` or closed.
    std::string receive(std::chrono::milliseconds wait, std::string_view ending = {}) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return got;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return got;
            got.append(chunk, static_cast<std::size_t>(n));
            if (!ending.empty() && got.ends_with(ending)) return got;
        }
    }

private:
    int fd_;
};

// The heap the server takes on for `count` connections, once they are open and, if `served`, have
// had one answer each, and all of them are idle. Four come from each device, as from a household.
std::ptrdiff_t heapForIdle(int count, bool served) {
    const auto before = static_cast<std::ptrdiff_t>(liveHeapBytes());
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<RawClient>(INADDR_LOOPBACK + 0x10000 + static_cast<in_addr_t>(i / 4)));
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
