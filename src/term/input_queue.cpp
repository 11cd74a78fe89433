#include "term/input_queue.hpp"

#include <algorithm>
#include <utility>

namespace halvorn::term {

void InputQueue::append(std::string_view bytes) {
    // Drop what is decided first: an endless string keeps the buffer at one
    // read and the few bytes held back.
    buffered_.erase(0, consumed_);
    consumed_ = 0;
    buffered_.append(bytes);
    arrived_ = true;
}

// Decodes from the first byte held, carrying the context from call to call.
// Absorbed bytes are let go of at once and counted to the item that ends
// them; the decoder leaves the bytes its context expects, so every call in
// a context other than Ground starts where it should.
std::optional<InputQueue::Item> InputQueue::next() {
    while (consumed_ < buffered_.size()) {
        const std::string_view rest = std::string_view(buffered_).substr(consumed_);
        const bool more = more_ && !settling_;
        settling_ = false;
        Decoded d = decode(rest, more, context_);
        if (d.outcome == Outcome::NeedMore) {
            wait_ = d.wait;
            return std::nullopt;
        }
        consumed_ += d.used;
        context_ = d.next;
        if (d.outcome == Outcome::Absorbed) {
            absorbed_ += d.used;
            continue;
        }
        Item item;
        if (d.outcome != Outcome::Invalid) item.event = std::move(d.event);
        item.length = absorbed_ + d.used;
        item.absorbed = absorbed_ > 0;
        absorbed_ = 0;
        waiting_.reset();  // the next item waits afresh
        return item;
    }
    buffered_.clear();
    consumed_ = 0;
    settling_ = false;
    return std::nullopt;
}

std::optional<Event> InputQueue::next_event() {
    while (std::optional<Item> item = next()) {
        if (item->event) return std::move(item->event);
    }
    return std::nullopt;
}

// The long wait is kept from the item's first wait on, while it may still be
// brief: "ESC ]" waits briefly until its next byte makes it a string, whose
// second then counts from the first wait for "ESC ]".
std::optional<std::chrono::milliseconds> InputQueue::wait(Clock::time_point now) {
    if (held() == 0) return std::nullopt;
    if (!waiting_) {
        waiting_ = Waiting{now, now + long_wait};
    } else if (arrived_) {
        if (now - waiting_->last_arrival <= stream_gap)
            waiting_->deadline = std::max(waiting_->deadline, now + stream_gap);
        waiting_->last_arrival = now;
    }
    arrived_ = false;
    if (wait_ == Wait::Brief) return brief_wait;
    const Clock::time_point deadline = waiting_->deadline;
    if (deadline <= now) return std::chrono::milliseconds{0};
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

}  // namespace halvorn::term
