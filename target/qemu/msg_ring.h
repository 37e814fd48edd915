// The storage of a fixed-size message queue: depth slots of size bytes used
// as a ring. Pure logic, shared by the kernel's queues and their host tests.
#pragma once

#include <cstdint>

struct MsgRing {
  uint8_t* storage;  // depth * size bytes
  uint32_t size;     // bytes per message
  uint32_t depth;    // slots
  uint32_t head;     // slot of the oldest message
  uint32_t used;     // messages held
};

void msg_ring_init(MsgRing& ring, uint8_t* storage, uint32_t size, uint32_t depth);
bool msg_ring_push(MsgRing& ring, const void* message);  // false when full
bool msg_ring_pop(MsgRing& ring, void* message);         // false when empty
