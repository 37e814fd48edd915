// Byte ring with one slot always empty. The writer (an interrupt or the DMA)
// owns tail, the reader owns head; each side publishes its index with
// release order and reads the other's with acquire order, so the bytes
// behind an index are visible before the index is.
#include <cstring>

#include "serial/serial.h"

namespace {

uint32_t load_index(const volatile uint32_t& index) {
  return __atomic_load_n(&index, __ATOMIC_ACQUIRE);
}

void store_index(volatile uint32_t& index, uint32_t value) {
  __atomic_store_n(&index, value, __ATOMIC_RELEASE);
}

}  // namespace

uint32_t ring_used(const RingBuffer& ring) {
  return (ring.size + load_index(ring.tail) - load_index(ring.head)) % ring.size;
}

uint32_t ring_free(const RingBuffer& ring) {
  return (ring.size + load_index(ring.head) - 1 - load_index(ring.tail)) % ring.size;
}

uint32_t ring_write(RingBuffer& ring, const uint8_t* data, uint32_t length) {
  const uint32_t room = ring_free(ring);
  const uint32_t count = length < room ? length : room;
  if (count == 0) return 0;
  uint32_t tail = load_index(ring.tail);
  const uint32_t first = count < ring.size - tail ? count : ring.size - tail;
  std::memcpy(ring.buffer + tail, data, first);
  std::memcpy(ring.buffer, data + first, count - first);
  tail = (tail + count) % ring.size;
  store_index(ring.tail, tail);
  return count;
}

uint32_t ring_peek(const RingBuffer& ring, const uint8_t** data) {
  const uint32_t head = load_index(ring.head);
  const uint32_t tail = load_index(ring.tail);
  *data = ring.buffer + head;
  return tail >= head ? tail - head : ring.size - head;
}

void ring_consume(RingBuffer& ring, uint32_t count) {
  store_index(ring.head, (load_index(ring.head) + count) % ring.size);
}
