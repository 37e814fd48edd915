// The host UART on a socket to the board process. A "DMA" thread moves
// received bytes into the ring storage circularly and then runs the receive
// interrupt routine; transmission writes the bytes to the socket.
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/board.h"
#include "platform/host/board_registers.h"
#include "platform/host/firmware_host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_spin.h"
#include "platform/uart.h"

namespace {

constexpr uint16_t UART_HW_FLOW_RTS_CTS = 0x0300;
// Without flow control a burst is kept below the ring size, so that every
// burst moves the write position and the receive routine sees it.
constexpr uint32_t UART_OVERRUN_BURST = 256;
constexpr uint32_t UART_TX_CHUNK = 64 * 1024;
// Longest wait for room without a wake-up from the reader: a reader that
// has stopped is noticed within this time.
constexpr long RING_FULL_WAIT_NS = 1000 * 1000;
constexpr uint32_t RING_REFILL_MIN = 512;
constexpr uint32_t RING_RESERVE = 128;
constexpr uint64_t READER_ACTIVE_MS = 2;


struct UartState {
  int fd = -1;
  uint8_t* storage = nullptr;
  uint32_t size = 0;
  const volatile uint32_t* read_index = nullptr;
  void (*rx_isr)() = nullptr;
  std::atomic<uint32_t> write_position{0};
  uint32_t last_head = 0;  // the reader's index when the DMA last looked
  uint64_t last_read_ms = 0;
  std::atomic<uint32_t> room_wanted{0};  // 1 while the DMA waits for the reader
  std::atomic<uint16_t> hw_flow_control{0};
  bool started = false;
};

UartState g_uart;

void sleep_ms(int ms) { poll(nullptr, 0, ms); }

// Bytes the DMA may store now: with flow control honoured, only the ring's
// free space (nothing is lost); without it, a burst that may overwrite the
// oldest unread bytes, as a real overrun does.
//
// Host and board hand bytes over through a socket, so when to store them is
// the DMA's choice, and two rules keep a fast stream moving:
// - while the reader is taking bytes, the last RING_RESERVE bytes of the
//   ring stay free, so RTS (which the receive routine raises when the ring
//   is nearly full) does not stop the host at every turn of the ring; a
//   reader that has stopped lets the ring fill and RTS rise;
// - after the ring has filled, storing resumes once a good part of it is
//   free, not for every few bytes the reader frees.
uint32_t receive_room(uint32_t position) {
  if (board_registers().ignore_rts) return std::min(UART_OVERRUN_BURST, g_uart.size - position);
  const uint32_t head = *g_uart.read_index;
  const uint64_t now = host_monotonic_ms();
  if (head != g_uart.last_head) {
    g_uart.last_head = head;
    g_uart.last_read_ms = now;
  }
  uint32_t free_bytes = (g_uart.size + head - 1 - position) % g_uart.size;
  const uint32_t reserve = std::min(RING_RESERVE, g_uart.size / 8);
  if (now - g_uart.last_read_ms < READER_ACTIVE_MS) free_bytes = free_bytes > reserve ? free_bytes - reserve : 0;
  if (position != head && free_bytes < std::min(RING_REFILL_MIN, g_uart.size / 4)) return 0;
  return std::min(free_bytes, g_uart.size - position);
}

// Waits until the reader has taken bytes: first briefly awake, then asleep
// until uart_rx_released or a short while has passed. The request is
// published before the room is looked at again, so a release between the
// last look and the sleep is not missed.
void wait_for_room(uint32_t position) {
  if (host_spin_until([position] { return receive_room(position) != 0; })) return;
  g_uart.room_wanted.store(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (receive_room(position) == 0) {
    const timespec limit{0, RING_FULL_WAIT_NS};
    syscall(SYS_futex, &g_uart.room_wanted, FUTEX_WAIT_PRIVATE, 1, &limit, nullptr, 0);
  }
  g_uart.room_wanted.store(0);
}

void discard_input() {
  uint8_t scratch[4096];
  ssize_t ignored = recv(g_uart.fd, scratch, sizeof scratch, MSG_DONTWAIT);
  (void)ignored;
}

void* dma_thread(void*) {
  pthread_setname_np(pthread_self(), "uart_dma");
  for (;;) {
    pollfd wait{g_uart.fd, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0) continue;
    if ((wait.revents & (POLLHUP | POLLERR)) != 0 && (wait.revents & POLLIN) == 0) _exit(0);  // board gone
    if (!board_registers().uart_enabled) {
      discard_input();
      continue;
    }
    uint32_t position = g_uart.write_position;
    uint32_t room = receive_room(position);
    if (room == 0) {
      // The reader frees 2 KiB in a few microseconds, far less than any
      // sleep: the stream keeps its pace only when the DMA resumes as soon
      // as the reader has taken bytes.
      wait_for_room(position);
      continue;
    }
    ssize_t got = recv(g_uart.fd, g_uart.storage + position, room, MSG_DONTWAIT);
    if (got == 0) _exit(0);  // board gone
    if (got < 0) continue;
    g_uart.write_position = (position + static_cast<uint32_t>(got)) % g_uart.size;
    board_irq_lock();
    g_uart.rx_isr();
    board_irq_unlock();
  }
  return nullptr;
}

}  // namespace

void uart_host_attach(int fd) { g_uart.fd = fd; }

void uart_configure(const UartLineSettings& settings) { g_uart.hw_flow_control = settings.hw_flow_control; }

void uart_enable(bool on) { board_registers().uart_enabled = on; }

void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t* read_index, void (*rx_isr)()) {
  if (g_uart.started || storage == nullptr || size < 2 || read_index == nullptr || rx_isr == nullptr) return;
  g_uart.storage = storage;
  g_uart.size = size;
  g_uart.read_index = read_index;
  g_uart.rx_isr = rx_isr;
  g_uart.write_position = 0;
  g_uart.started = true;
  host_start_peripheral_thread(dma_thread);
}

uint32_t uart_rx_dma_remaining() { return g_uart.size - g_uart.write_position; }

void uart_rx_released() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_uart.room_wanted.load(std::memory_order_relaxed) == 0) return;
  if (g_uart.room_wanted.exchange(0) == 1) syscall(SYS_futex, &g_uart.room_wanted, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void uart_transmit(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    if (g_uart.hw_flow_control == UART_HW_FLOW_RTS_CTS && board_registers().cts_high) {
      sleep_ms(1);
      continue;
    }
    ssize_t sent = send(g_uart.fd, data, std::min(length, UART_TX_CHUNK), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return;  // the board has gone; this process ends with it
    }
    data += sent;
    length -= static_cast<uint32_t>(sent);
  }
}

// On the MCU a thread never sees the receive interrupt half done. Here the
// "interrupt" is another thread, so RTS is read and written under the
// interrupt mask: a reader cannot check RTS between the interrupt's look at
// the ring and its raising of RTS, which could leave RTS high over an empty
// ring and stall a host that honours it.
void uart_set_rts(bool high) {
  board_irq_lock();
  board_registers().rts_high = high;
  board_irq_unlock();
}

bool uart_rts_is_high() {
  board_irq_lock();
  bool high = board_registers().rts_high;
  board_irq_unlock();
  return high;
}
