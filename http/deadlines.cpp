// Time limits for the connections of one thread, kept by one timer rather than one per connection.
#include "http/deadlines.hpp"

namespace wirelamp::http {

Deadline::~Deadline() { disarm(); }

void Deadline::disarm() {
    if (list_) list_->unlink(*this);
}

Deadlines::Deadlines(boost::asio::io_context::executor_type executor, std::chrono::milliseconds length)
    : timer_(executor), length_(length) {}

Deadlines::~Deadlines() {
    // Connections may outlive the list while their io_context is torn down.
    while (first_) unlink(*first_);
}

void Deadlines::arm(Deadline& deadline) {
    deadline.disarm();
    deadline.expired_ = false;
    if (length_.count() == 0) return;
    deadline.at_ = std::chrono::steady_clock::now() + length_;
    deadline.list_ = this;
    deadline.previous_ = last_;
    (last_ ? last_->next_ : first_) = &deadline;
    last_ = &deadline;
    if (!waiting_) waitForFirst();
}

void Deadlines::unlink(Deadline& deadline) {
    (deadline.previous_ ? deadline.previous_->next_ : first_) = deadline.next_;
    (deadline.next_ ? deadline.next_->previous_ : last_) = deadline.previous_;
    deadline.previous_ = deadline.next_ = nullptr;
    deadline.list_ = nullptr;
}

// The first deadline may be disarmed before the timer fires; it then just waits again, later.
// Marked waiting only once the wait is queued: if queueing it throws, the next arm tries again
// rather than the list trusting a wait that does not exist.
void Deadlines::waitForFirst() {
    timer_.expires_at(first_->at_);
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) return;  // the list is being destroyed
        waiting_ = false;
        expireDue();
        if (first_) waitForFirst();
    });
    waiting_ = true;
}

void Deadlines::expireDue() {
    const auto now = std::chrono::steady_clock::now();
    while (first_ && first_->at_ <= now) {
        Deadline& due = *first_;
        unlink(due);
        due.expired_ = true;
        boost::system::error_code ignored;
        due.socket_->cancel(ignored);
    }
}

}  // namespace wirelamp::http
