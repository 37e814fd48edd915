// The host UART on a socket to the board process. A "DMA" thread moves
// received bytes into the ring storage circularly and then runs the receive
// interrupt routine; transmission writes the bytes to the socket, paced at
// the line rate unless the board turned pacing off. The board paces the
// host's bytes towards this side (board_uart_wire.cpp).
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
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/kernel/host_spin.h"
#include "platform/host/serial/uart_line.h"
#include "platform/uart.h"

namespace {

// Without flow control a burst is kept below the ring size, so that every
// burst moves the write position and the receive routine sees it.
constexpr uint32_t UART_OVERRUN_BURST = 256;
constexpr uint32_t UART_TX_CHUNK = 64 * 1024;
// Longest wait for room without a wake-up from the reader: a reader that
// has stopped is noticed within this time.
constexpr long RING_FULL_WAIT_NS = 1000 * 1000;
constexpr uint64_t CTS_RECHECK_NS = 1000 * 1000;
// Unpaced, a ring that has filled is refilled once this much is free, or
// once it has waited this long: a slow reader never keeps it short of full
// for longer, so a held-back host always sees RTS high soon.
constexpr uint32_t RING_REFILL_MIN = 512;
constexpr uint64_t RING_REFILL_WAIT_NS = 1000 * 1000;

struct UartState {
  int fd = -1;
  uint8_t* storage = nullptr;
  uint32_t size = 0;
  const volatile uint32_t* read_index = nullptr;  // the reader's; it stores it with release order
  void (*rx_isr)() = nullptr;
  std::atomic<uint32_t> write_position{0};
  std::atomic<uint32_t> room_wanted{0};  // 1 while the DMA waits for the reader
  std::atomic<uint64_t> byte_ps{0};      // line time of one byte; 0: the UART cannot run
  std::atomic<bool> hw_flow{false};
  bool refilling = false;  // DMA thread only: the ring filled, wait for RING_REFILL_MIN free
  uint64_t refill_since_ns = 0;  // DMA thread only: when the ring last filled
  LinePacer tx_pacer;  // used under the stdout lock only
  bool started = false;
};

UartState s_uart;

// Bytes the DMA may store now. With flow control honoured the DMA takes
// bytes until the ring is really full (one slot stays empty), so the
// receive routine sees the ring as full as it is and raises RTS from 30
// bytes before full; nothing is lost, bytes beyond wait in the socket as in
// the host's transmitter. Unpaced, a ring that has filled takes bytes again
// once RING_REFILL_MIN are free, not for every few the reader frees: RTS
// then rises and falls once per refill instead of once per read. A reader
// that frees less within RING_REFILL_WAIT_NS (one held up by a peer that
// reads no more, or a slow one) gets the ring topped up all the same: the
// ring is full, and RTS high, whenever the module takes no more bytes, and
// the queue on the line never hides that from the host. Without
// flow control a burst may overwrite the oldest unread bytes, as a real
// overrun does.
uint32_t receive_room(uint32_t position) {
  if (board_registers().ignore_rts) return std::min(UART_OVERRUN_BURST, s_uart.size - position);
  const uint32_t head = __atomic_load_n(s_uart.read_index, __ATOMIC_ACQUIRE);
  const uint32_t free_bytes = (s_uart.size + head - 1 - position) % s_uart.size;
  if (free_bytes == 0 && !s_uart.refilling && !board_registers().uart_pace) {
    s_uart.refilling = true;
    s_uart.refill_since_ns = host_monotonic_ns();
  }
  if (s_uart.refilling && free_bytes < std::min(RING_REFILL_MIN, s_uart.size / 4) &&
      host_monotonic_ns() < s_uart.refill_since_ns + RING_REFILL_WAIT_NS) {
    return 0;
  }
  s_uart.refilling = false;
  return std::min(free_bytes, s_uart.size - position);
}

// Waits until the reader has taken bytes: first briefly awake, then asleep
// until uart_rx_released or a short while has passed. The request is
// published before the room is looked at again, so a release between the
// last look and the sleep is not missed.
void wait_for_room(uint32_t position) {
  if (host_spin_until([position] { return receive_room(position) != 0; })) return;
  s_uart.room_wanted.store(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (receive_room(position) == 0) {
    const timespec limit{0, RING_FULL_WAIT_NS};
    syscall(SYS_futex, &s_uart.room_wanted, FUTEX_WAIT_PRIVATE, 1, &limit, nullptr, 0);
  }
  s_uart.room_wanted.store(0);
}

void discard_input() {
  uint8_t scratch[4096];
  ssize_t ignored = recv(s_uart.fd, scratch, sizeof scratch, MSG_DONTWAIT);
  (void)ignored;
}

void* dma_thread(void*) {
  pthread_setname_np(pthread_self(), "uart_dma");
  for (;;) {
    pollfd wait{s_uart.fd, POLLIN, 0};
    if (poll(&wait, 1, -1) < 0) continue;
    if ((wait.revents & (POLLHUP | POLLERR)) != 0 && (wait.revents & POLLIN) == 0) _exit(0);  // board gone
    if (!board_registers().uart_enabled || s_uart.byte_ps.load(std::memory_order_relaxed) == 0) {
      discard_input();  // a disabled UART, or one whose divider cannot run, takes nothing
      continue;
    }
    uint32_t position = s_uart.write_position.load(std::memory_order_relaxed);
    uint32_t room = receive_room(position);
    if (room == 0) {
      // The reader frees 2 KiB in a few microseconds, far less than any
      // sleep: the stream keeps its pace only when the DMA resumes as soon
      // as the reader has taken bytes.
      wait_for_room(position);
      continue;
    }
    ssize_t got = recv(s_uart.fd, s_uart.storage + position, room, MSG_DONTWAIT);
    if (got == 0) _exit(0);  // board gone
    if (got < 0) continue;
    // Overwriting, the receive routine sees every byte, as on silicon: a
    // burst must not carry the ring past the point where RTS rises unseen.
    const uint32_t step = board_registers().ignore_rts ? 1 : static_cast<uint32_t>(got);
    for (uint32_t done = 0; done < static_cast<uint32_t>(got); done += step) {
      s_uart.write_position.store((position + done + step) % s_uart.size, std::memory_order_release);
      board_irq_lock();
      s_uart.rx_isr();
      board_irq_unlock();
    }
  }
  return nullptr;
}

bool cts_holds() { return s_uart.hw_flow.load(std::memory_order_relaxed) && board_registers().cts_high; }

// Returns false when the board has gone.
bool send_all(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    ssize_t sent = send(s_uart.fd, data, std::min(length, UART_TX_CHUNK), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    length -= static_cast<uint32_t>(sent);
  }
  return true;
}

void transmit_unpaced(const uint8_t* data, uint32_t length) {
  while (length > 0) {
    if (cts_holds()) {
      host_sleep_until_ns(host_monotonic_ns() + CTS_RECHECK_NS);
      continue;
    }
    const uint32_t take = std::min(length, UART_TX_CHUNK);
    if (!send_all(data, take)) return;
    data += take;
    length -= take;
  }
}

// Each byte reaches the board when it has finished crossing the line, and
// the call returns when the last one has: the caller feels the line time,
// as on silicon. CTS high holds the transmitter before its next byte.
void transmit_paced(const uint8_t* data, uint32_t length, uint64_t byte_ps) {
  LinePacer& pacer = s_uart.tx_pacer;
  pacer_begin(pacer, byte_ps, host_monotonic_ns());
  while (length > 0) {
    if (cts_holds()) {
      host_sleep_until_ns(host_monotonic_ns() + CTS_RECHECK_NS);
      pacer_begin(pacer, byte_ps, host_monotonic_ns());
      continue;
    }
    const uint64_t due = pacer_due(pacer, host_monotonic_ns());
    if (due == 0) {
      host_sleep_until_ns(pacer_next_ns(pacer));
      continue;
    }
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(due, length));
    if (!send_all(data, take)) return;
    pacer_count(pacer, take);
    data += take;
    length -= take;
  }
}

}  // namespace

void uart_host_attach(int fd) {
  s_uart.fd = fd;
  s_uart.byte_ps = uart_byte_ps(uart_reset_frame());  // until the firmware sets the UART up
}

void uart_configure(const UartLineSettings& settings) {
  const UartFrame frame = uart_frame_from_settings(settings);
  s_uart.hw_flow = frame.hw_flow;
  s_uart.byte_ps = uart_byte_ps(frame);
  board_registers().uart_line = uart_frame_pack(frame);
  board_registers().uart_setups.fetch_add(1);
}

void uart_enable(bool on) { board_registers().uart_enabled = on; }

void uart_rx_start(uint8_t* storage, uint32_t size, const volatile uint32_t* read_index, void (*rx_isr)()) {
  if (s_uart.started || storage == nullptr || size < 2 || read_index == nullptr || rx_isr == nullptr) return;
  s_uart.storage = storage;
  s_uart.size = size;
  s_uart.read_index = read_index;
  s_uart.rx_isr = rx_isr;
  s_uart.write_position = 0;
  s_uart.started = true;
  host_start_peripheral_thread(dma_thread);
}

uint32_t uart_rx_dma_remaining() { return s_uart.size - s_uart.write_position.load(std::memory_order_acquire); }

void uart_rx_released() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (s_uart.room_wanted.load(std::memory_order_relaxed) == 0) return;
  if (s_uart.room_wanted.exchange(0) == 1) syscall(SYS_futex, &s_uart.room_wanted, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void uart_transmit(const uint8_t* data, uint32_t length) {
  const uint64_t byte_ps = s_uart.byte_ps.load(std::memory_order_relaxed);
  if (byte_ps == 0) return;  // the divider cannot run: nothing leaves
  if (board_registers().uart_pace) {
    transmit_paced(data, length, byte_ps);
  } else {
    transmit_unpaced(data, length);
  }
}

// On the MCU a thread never sees the receive interrupt half done. Here the
// "interrupt" is another thread, so RTS is read and written under the
// interrupt mask: a reader cannot check RTS between the interrupt's look at
// the ring and its raising of RTS, which could leave RTS high over an empty
// ring and stall a host that honours it.
void uart_set_rts(bool high) {
  board_irq_lock();
  const bool lowered = board_registers().rts_high.exchange(high) && !high;
  board_irq_unlock();
  if (!lowered || s_uart.fd < 0) return;  // not the firmware process of a board
  // Wakes a board that waits for RTS to let the host send again; one that
  // does not wait is spared the system call.
  if (!board_registers().rts_fall_wanted.exchange(false)) return;
  const uint64_t one = 1;
  ssize_t ignored = write(FIRMWARE_RTS_FD, &one, sizeof one);
  (void)ignored;
}

bool uart_rts_is_high() {
  board_irq_lock();
  bool high = board_registers().rts_high;
  board_irq_unlock();
  return high;
}
