// One direction of the radio link between the module and its access point:
// every frame waits here until the link's latency (plus or minus the jitter)
// and its rate let it arrive, or is lost to the link's loss. Without jitter
// frames arrive in the order they were sent; with jitter a frame may overtake
// another, as on a real link. The rate's backlog is bounded: a frame that
// would wait behind more than LINK_QUEUE_BYTES is dropped, as a router's full
// queue drops it.
#pragma once

#include <cstdint>
#include <map>
#include <random>

#include "platform/host/ap/frame.h"
#include "platform/host/radio/world_link.h"

constexpr uint64_t LINK_QUEUE_BYTES = 64 * 1024;

enum class LinkOffer { QUEUED, LOST, FULL };

class LinkDirection {
 public:
  explicit LinkDirection(uint64_t seed) : random_(seed) {}

  // A frame sent at now_us; loss_hundredths of settings already holds the
  // loss of a weak signal.
  LinkOffer offer(Frame frame, const LinkSettings& settings, uint64_t now_us);
  // The next frame whose time has come; false when none has.
  bool take_due(uint64_t now_us, Frame* frame);
  // When the next frame arrives; UINT64_MAX when none waits.
  uint64_t next_due_us() const;
  size_t waiting() const { return queue_.size(); }
  void clear();

 private:
  bool lost(uint32_t loss_hundredths);
  uint64_t delay_us(const LinkSettings& settings);

  std::mt19937_64 random_;
  std::multimap<uint64_t, Frame> queue_;  // by arrival time; equal times keep their order
  uint64_t last_due_us_ = 0;
  uint64_t wire_free_us_ = 0;  // when the rate has carried every frame offered so far
};
