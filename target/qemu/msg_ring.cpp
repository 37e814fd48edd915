// Fixed-size message ring: messages leave in the order they came.
#include "msg_ring.h"

#include <cstring>

// Starts the ring empty, with head and used both zero; storage must hold depth * size bytes.
void msg_ring_init(MsgRing& ring, uint8_t* storage, uint32_t size, uint32_t depth) {
  ring = {storage, size, depth, 0, 0};
}

bool msg_ring_push(MsgRing& ring, const void* message) {
  if (ring.used == ring.depth) return false;
  // head and used are each below depth here, so one subtraction wraps the slot: head 3, used 2,
  // depth 4 gives slot 1.
  uint32_t slot = ring.head + ring.used;
  if (slot >= ring.depth) slot -= ring.depth;
  std::memcpy(ring.storage + slot * ring.size, message, ring.size);
  ++ring.used;
  return true;
}

bool msg_ring_pop(MsgRing& ring, void* message) {
  if (ring.used == 0) return false;
  std::memcpy(message, ring.storage + ring.head * ring.size, ring.size);
  ring.head = ring.head + 1 == ring.depth ? 0 : ring.head + 1;
  --ring.used;
  return true;
}
