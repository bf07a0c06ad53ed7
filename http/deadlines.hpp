// Time limits for the connections of one thread, kept by one timer rather than one per connection.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace wirelamp::http {

using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

class Deadlines;

// One connection's place in a Deadlines list: when its limit ends, its socket's pending
// operations are cancelled and `expired()` stays true until it is armed again.
class Deadline {
public:
    explicit Deadline(Socket& socket) : socket_(&socket) {}
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] bool expired() const { return expired_; }
    void disarm();

private:
    friend class Deadlines;
    Socket* socket_;
    Deadlines* list_ = nullptr;
    Deadline* previous_ = nullptr;
    Deadline* next_ = nullptr;
    std::chrono::steady_clock::time_point at_{};
    bool expired_ = false;
};

// Every deadline in one list has the same length, so arming appends and the list stays in
// order: the timer only ever waits for the first. Used by the thread that runs `executor` alone.
class Deadlines {
public:
    // A zero `length` means no limit: arming then only disarms.
    Deadlines(boost::asio::io_context::executor_type executor, std::chrono::milliseconds length);
    ~Deadlines();
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    // Starts `deadline`'s limit now, taking it off whatever list held it.
    void arm(Deadline& deadline);

private:
    friend class Deadline;
    void unlink(Deadline& deadline);
    void waitForFirst();
    void expireDue();

    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
                                      boost::asio::io_context::executor_type>
        timer_;
    std::chrono::milliseconds length_;
    Deadline* first_ = nullptr;
    Deadline* last_ = nullptr;
    bool waiting_ = false;
};

}  // namespace wirelamp::http
