/*
 * Models one direction of a link: offer decides loss, then derives an arrival time from the rate's
 * serialization, latency and jitter and files the frame in a time-ordered multimap; take_due pops
 * frames whose time has come and next_due_us tells the loop when to wake. Loss and jitter come
 * from one engine seeded at construction, so a seed repeats the same outcomes.
 */
#include "platform/host/ap/link_schedule.h"

#include <algorithm>

namespace {

constexpr uint32_t LOSS_SCALE = 10000;  // hundredths of a percent

}  // namespace

bool LinkDirection::lost(uint32_t loss_hundredths) {
  // Zero loss draws no random number, so it leaves the jitter sequence unchanged.
  if (loss_hundredths == 0) return false;
  std::uniform_int_distribution<uint32_t> draw(0, LOSS_SCALE - 1);
  // A draw in 0..9999: a loss of 250 (2.5%) loses the frame on 250 of the 10000 outcomes.
  return draw(random_) < loss_hundredths;
}

uint64_t LinkDirection::delay_us(const LinkSettings& settings) {
  int64_t delay = static_cast<int64_t>(settings.latency_ms) * 1000;
  if (settings.jitter_ms > 0) {
    int64_t jitter = static_cast<int64_t>(settings.jitter_ms) * 1000;
    std::uniform_int_distribution<int64_t> spread(-jitter, jitter);
    delay += spread(random_);
  }
  // A jitter larger than the latency can make the sum negative; it is clamped to no delay.
  return delay < 0 ? 0 : static_cast<uint64_t>(delay);
}

LinkOffer LinkDirection::offer(Frame frame, const LinkSettings& settings, uint64_t now_us) {
  if (lost(settings.loss_hundredths)) return LinkOffer::LOST;
  uint64_t sent_us = now_us;
  if (settings.rate_kbps > 0) {
    // A busy wire makes the frame start after the frames ahead of it.
    uint64_t start = std::max(wire_free_us_, now_us);
    // Bytes still to go out before this frame: the queue of the link.
    uint64_t backlog = (start - now_us) * settings.rate_kbps / 8000;
    // At 8000 kbit/s with the wire busy 1000 us more, the backlog is 1000 bytes, and a 1500-byte
    // frame then takes 1500 us.
    if (backlog + frame.size() > LINK_QUEUE_BYTES) return LinkOffer::FULL;
    // kbit/s: 1000 bits per millisecond, so bytes * 8000 / rate microseconds.
    wire_free_us_ = start + static_cast<uint64_t>(frame.size()) * 8000 / settings.rate_kbps;
    sent_us = wire_free_us_;
  }
  uint64_t due = sent_us + delay_us(settings);
  // Without jitter no frame arrives before one offered earlier, even if the latency was lowered
  // between offers; the maximum is kept after jittered frames too.
  if (settings.jitter_ms == 0) due = std::max(due, last_due_us_);
  last_due_us_ = std::max(last_due_us_, due);
  queue_.emplace(due, std::move(frame));
  return LinkOffer::QUEUED;
}

bool LinkDirection::take_due(uint64_t now_us, Frame* frame) {
  if (queue_.empty() || queue_.begin()->first > now_us) return false;
  *frame = std::move(queue_.begin()->second);
  queue_.erase(queue_.begin());
  return true;
}

uint64_t LinkDirection::next_due_us() const { return queue_.empty() ? UINT64_MAX : queue_.begin()->first; }

// Timing is reset as well, so the next frame waits behind no old backlog.
void LinkDirection::clear() {
  queue_.clear();
  last_due_us_ = 0;
  wire_free_us_ = 0;
}
