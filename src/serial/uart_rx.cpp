// The serial receive path: the UART fills g_rx_ring by circular DMA, the
// receive interrupt publishes the write position and wakes a waiting reader,
// and the readers copy bytes out in chunks of at most half the ring.
#include <atomic>
#include <cstring>

#include "platform/rtos.h"
#include "platform/uart.h"
#include "serial/serial.h"
#include "serial/serial_state.h"

namespace {

uint8_t s_rx_storage[RX_RING_SIZE];

// RTS rises when fewer than this many bytes are free and falls again once
// a reader finds more than this many free.
constexpr uint32_t RTS_MARGIN = 30;
constexpr uint32_t MAX_CHUNK = RX_RING_SIZE / 2;

// Number of bytes a blocked reader waits for, 0 when none waits. Whoever
// swaps a non-zero request to 0 owns it: the interrupt then sets g_rx_sem
// once, the reader then knows no wake-up is coming.
std::atomic<uint32_t> g_rx_wanted{0};
RtosSemaphore* g_rx_sem = nullptr;
RtosMutex* g_stdin_mutex = nullptr;

// Takes back the reader's request. When the interrupt has already taken it,
// its semaphore count is (about to be) set and is absorbed here, so no stale
// count is left for a later wait.
void withdraw_request() {
  if (g_rx_wanted.exchange(0) == 0) rtos_semaphore_get(g_rx_sem, RTOS_WAIT_FOREVER);
}

// Waits until at least count bytes are in the ring. The request is
// published before the ring is checked again, so a byte arriving between
// the first check and the wait cannot be missed.
int32_t wait_for_bytes(uint32_t count, uint32_t timeout_ms) {
  while (ring_used(g_rx_ring) < count) {
    g_rx_wanted.store(count);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (ring_used(g_rx_ring) >= count) {
      withdraw_request();
      break;
    }
    const int32_t result = rtos_semaphore_get(g_rx_sem, timeout_ms);
    if (result != RTOS_SUCCESS) {
      withdraw_request();
      if (ring_used(g_rx_ring) < count) return result;
    }
    // A wake-up with too few bytes (the ring overflowed meanwhile) waits again.
  }
  return RTOS_SUCCESS;
}

void release_rts_if_room() {
  if (uart_rts_is_high() && ring_free(g_rx_ring) > RTS_MARGIN) uart_set_rts(false);
}

void copy_out(uint8_t* buffer, uint32_t count) {
  while (count > 0) {
    const uint8_t* data = nullptr;
    uint32_t piece = ring_peek(g_rx_ring, &data);
    if (piece > count) piece = count;
    std::memcpy(buffer, data, piece);
    ring_consume(g_rx_ring, piece);
    uart_rx_released();
    buffer += piece;
    count -= piece;
  }
}

// Input from the interface that is not selected switches to it (a restart).
void check_interface() {
  const uint8_t source = g_last_rx_source.load(std::memory_order_relaxed);
  if (source != g_stdio_mode.load(std::memory_order_relaxed)) QVSerial_SwitchStdio(source);
}

// Reads count bytes; returns the number copied and the result of the wait
// that ended the read early, if any.
uint32_t read_ring(uint8_t* buffer, uint32_t count, uint32_t timeout_ms, int32_t* result) {
  uint32_t done = 0;
  *result = RTOS_SUCCESS;
  while (done < count) {
    const uint32_t remaining = count - done;
    const uint32_t chunk = remaining < MAX_CHUNK ? remaining : MAX_CHUNK;
    *result = wait_for_bytes(chunk, timeout_ms);
    if (*result != RTOS_SUCCESS) break;
    check_interface();
    copy_out(buffer + done, chunk);
    done += chunk;
  }
  return done;
}

}  // namespace

RingBuffer g_rx_ring = {s_rx_storage, RX_RING_SIZE, 0, 0};
std::atomic<uint8_t> g_last_rx_source{0};

void QVSerial_WakeReader() {
  uint32_t wanted = g_rx_wanted.load();
  if (wanted == 0 || ring_used(g_rx_ring) < wanted) return;
  if (g_rx_wanted.compare_exchange_strong(wanted, 0)) rtos_semaphore_set(g_rx_sem);
}

void QVSerial_UartRxIsr() {
  const uint32_t tail = (RX_RING_SIZE - uart_rx_dma_remaining()) % RX_RING_SIZE;
  __atomic_store_n(&g_rx_ring.tail, tail, __ATOMIC_RELEASE);
  g_last_rx_source.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  QVSerial_WakeReader();
  if (ring_used(g_rx_ring) > RX_RING_SIZE - RTS_MARGIN) uart_set_rts(true);
}

void QVSerial_Init() {
  g_rx_ring.head = 0;
  g_rx_ring.tail = 0;
  g_rx_wanted.store(0);
  g_last_rx_source.store(0);
  // Runs once per start; a repeat call keeps the kernel objects it made.
  if (g_stdin_mutex == nullptr) rtos_mutex_init(&g_stdin_mutex);
  if (g_stdout_mutex == nullptr) rtos_mutex_init(&g_stdout_mutex);
  if (g_rx_sem == nullptr) rtos_semaphore_init(&g_rx_sem);
  const UartLineSettings defaults = {115200, 0x0000, 0x0000, 0x0000, 0x000C, 0x0000};
  uart_enable(false);
  uart_configure(defaults);
  uart_rx_start(g_rx_ring.buffer, g_rx_ring.size, &g_rx_ring.head, QVSerial_UartRxIsr);
  uart_enable(true);
}

uint32_t QVSerial_StdinRead(uint8_t* buffer, uint32_t count) {
  rtos_mutex_lock(g_stdin_mutex);
  release_rts_if_room();
  int32_t result = RTOS_SUCCESS;
  const uint32_t done = read_ring(buffer, count, RTOS_WAIT_FOREVER, &result);
  rtos_mutex_unlock(g_stdin_mutex);
  return done;
}

uint32_t QVSerial_StdinPeek(const uint8_t** data) {
  rtos_mutex_lock(g_stdin_mutex);
  wait_for_bytes(1, RTOS_WAIT_FOREVER);
  check_interface();
  const uint32_t count = ring_peek(g_rx_ring, data);
  rtos_mutex_unlock(g_stdin_mutex);
  return count;
}

void QVSerial_StdinConsume(uint32_t count) {
  rtos_mutex_lock(g_stdin_mutex);
  ring_consume(g_rx_ring, count);
  uart_rx_released();
  release_rts_if_room();
  rtos_mutex_unlock(g_stdin_mutex);
}

uint32_t QVSerial_ReceiveBytes(uint32_t, uint8_t* buffer, uint32_t count, uint32_t timeout_ms) {
  release_rts_if_room();
  int32_t result = RTOS_SUCCESS;
  read_ring(buffer, count, timeout_ms, &result);
  return result == RTOS_SUCCESS ? 0 : 2;
}
