// The SPI slave on a socket to the board process. A thread takes the master's
// bytes, runs the interrupt routine once per byte under the interrupt mask and
// answers each byte with the one the routine loaded; changes of the
// data-ready and drop lines made outside an exchange are reported on the same
// socket (framing in spi_wire.h).
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/board.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/serial/spi_wire.h"
#include "platform/spi.h"

namespace {

constexpr size_t EXCHANGE_BATCH = 256;
// Line reports are dropped beyond this much unsent output (a client that
// does not read); answers are always kept.
constexpr size_t REPORT_BACKLOG_MAX = 64 * 1024;

struct SpiHost {
  int fd = -1;
  int wake_fd = -1;
  SpiIsr isr = nullptr;
  SpiSlaveSettings settings{};
  bool started = false;
  // The peripheral's flags and data registers; the rest of the state below
  // is guarded by the interrupt mask.
  bool tx_empty = false;
  uint8_t tx_data = SPI_WIRE_FLOATING;
  bool rx_ready = false;
  uint8_t rx_data = 0;
  bool in_exchange = false;
  int last_lines = -1;  // line bits of the last message queued
  std::string out;      // messages not yet sent
};

SpiHost s_spi;

uint8_t line_bits() {
  const BoardRegisters& registers = board_registers();
  uint8_t bits = 0;
  if (gpio_read_level(registers, BOARD_GPIO_SPI_READY)) bits |= SPI_WIRE_READY;
  if (gpio_read_level(registers, BOARD_GPIO_SPI_DROP)) bits |= SPI_WIRE_DROP;
  return bits;
}

void queue_message(uint8_t status, uint8_t data) {
  s_spi.out += static_cast<char>(status);
  s_spi.out += static_cast<char>(data);
  s_spi.last_lines = status & SPI_WIRE_LINES;
}

// Runs with the interrupt mask held.
void exchange(uint8_t from_master) {
  s_spi.tx_empty = true;
  s_spi.rx_ready = true;
  s_spi.rx_data = from_master;
  s_spi.in_exchange = true;
  s_spi.isr();
  s_spi.in_exchange = false;
  queue_message(SPI_WIRE_ANSWER | line_bits(), s_spi.tx_data);
}

// Only the SPI thread sends, so messages leave in the order they were queued.
void flush() {
  board_irq_lock();
  std::string pending;
  pending.swap(s_spi.out);
  board_irq_unlock();
  size_t sent = 0;
  while (sent < pending.size()) {
    ssize_t n = send(s_spi.fd, pending.data() + sent, pending.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);  // the board has gone
    sent += static_cast<size_t>(n);
  }
}

void* spi_thread(void*) {
  pthread_setname_np(pthread_self(), "spi_slave");
  for (;;) {
    flush();
    pollfd waits[2] = {{s_spi.fd, POLLIN, 0}, {s_spi.wake_fd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) continue;
    if ((waits[1].revents & POLLIN) != 0) {
      uint64_t count = 0;
      ssize_t ignored = read(s_spi.wake_fd, &count, sizeof count);
      (void)ignored;
    }
    if (waits[0].revents == 0) continue;
    uint8_t bytes[EXCHANGE_BATCH];
    ssize_t got = recv(s_spi.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0) _exit(0);  // the board has gone
    if (got < 0) continue;
    board_irq_lock();
    for (ssize_t i = 0; i < got; ++i) exchange(bytes[i]);
    board_irq_unlock();
  }
  return nullptr;
}

}  // namespace

void spi_host_attach(int fd) {
  s_spi.fd = fd;
  s_spi.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The platform start-up: data-ready is a push-pull output, low; the drop
  // line idles high, so a dropped byte shows as its fall.
  // The level is set before the pin becomes an output, so it never glitches.
  board_gpio_output_low(BOARD_GPIO_SPI_READY);
  board_gpio_init(BOARD_GPIO_SPI_READY, BOARD_GPIO_OUTPUT_PUSH_PULL);
  board_gpio_output_high(BOARD_GPIO_SPI_DROP);
  board_gpio_init(BOARD_GPIO_SPI_DROP, BOARD_GPIO_OUTPUT_PUSH_PULL);
}

void spi_host_line_changed(uint32_t index) {
  if (index != BOARD_GPIO_SPI_READY && index != BOARD_GPIO_SPI_DROP) return;
  if (s_spi.fd < 0) return;
  board_irq_lock();
  const uint8_t lines = line_bits();
  // An exchange reports its lines in its answer.
  const bool report = !s_spi.in_exchange && lines != s_spi.last_lines && s_spi.out.size() < REPORT_BACKLOG_MAX;
  if (report) queue_message(lines, 0);
  board_irq_unlock();
  if (!report) return;
  uint64_t one = 1;
  ssize_t ignored = write(s_spi.wake_fd, &one, sizeof one);
  (void)ignored;
}

int32_t spi_slave_init(const SpiSlaveSettings& settings, SpiIsr isr) {
  if (isr == nullptr || s_spi.fd < 0) return 1;
  board_irq_lock();
  s_spi.settings = settings;
  s_spi.isr = isr;
  board_irq_unlock();
  BoardRegisters& registers = board_registers();
  registers.spi_mode = static_cast<uint8_t>(BOARD_SPI_SET_UP | (settings.clock_idle_high ? BOARD_SPI_CPOL : 0) |
                                            (settings.second_edge ? BOARD_SPI_CPHA : 0) |
                                            (settings.msb_first ? BOARD_SPI_MSB_FIRST : 0));
  if (s_spi.started) return 0;
  s_spi.started = true;
  host_start_peripheral_thread(spi_thread);
  return 0;
}

bool spi_slave_tx_empty() { return s_spi.tx_empty; }

void spi_slave_tx_load(uint8_t byte) {
  s_spi.tx_data = byte;
  s_spi.tx_empty = false;
}

bool spi_slave_rx_ready() { return s_spi.rx_ready; }

uint8_t spi_slave_rx_take() {
  s_spi.rx_ready = false;
  return s_spi.rx_data;
}
