// The SPI host link: the interrupt routine that feeds the master one byte per
// exchange and takes its bytes into the shared receive ring, the output
// queue behind the standard output, and the receive flow release.
#include "serial/spi.h"

#include "platform/board.h"
#include "platform/rtos.h"
#include "platform/spi.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t FLOW_GO = 0;
constexpr uint8_t FLOW_ANNOUNCING = 1;  // the escape of an announcement is out
constexpr uint8_t FLOW_STOP = 2;
constexpr uint8_t HOST_PAUSED = 2;
constexpr uint8_t NO_SECOND_BYTE = 0xFF;
constexpr uint8_t SOURCE_SPI = 2;
// Idle bytes sent after the last real byte before data-ready drops.
constexpr int32_t READY_HOLD_BYTES = 2;
constexpr uint8_t IRQ_PRIORITY = 5;

uint8_t s_tx_storage[SPI_TX_RING_SIZE];

// Interrupt-side state; threads change it only with the interrupt masked.
uint8_t g_rx_escape = 0;
uint8_t g_rx_stop_req = FLOW_GO;
uint8_t g_rx_stop_sent = FLOW_GO;
uint8_t g_host_paused = 0;
uint8_t g_tx_second = NO_SECOND_BYTE;
int32_t g_ready_hold = 0;
// Bytes the master has taken from the queue, and whether a writer gave up
// waiting for it; taking a byte clears that.
uint32_t s_tx_taken = 0;
bool s_master_stalled = false;

void raise_ready() {
  g_ready_hold = READY_HOLD_BYTES;
  board_gpio_output_high(BOARD_GPIO_SPI_READY);
}

// ---- transmit side ------------------------------------------------------------

uint8_t announce_flow() {
  if (g_rx_stop_req != FLOW_ANNOUNCING) {
    g_rx_stop_sent = g_rx_stop_req;
    g_rx_stop_req = FLOW_ANNOUNCING;
    return SPI_ESCAPE;
  }
  g_rx_stop_req = g_rx_stop_sent;
  return g_rx_stop_sent == FLOW_STOP ? SPI_CODE_STOP : SPI_CODE_GO;
}

uint8_t send_idle() {
  if (g_ready_hold > 0 && --g_ready_hold == 0) board_gpio_output_low(BOARD_GPIO_SPI_READY);
  return SPI_IDLE;
}

uint8_t send_data() {
  const uint8_t* next = nullptr;
  ring_peek(g_spi_tx_ring, &next);
  const uint8_t byte = *next;
  ring_consume(g_spi_tx_ring, 1);
  ++s_tx_taken;
  s_master_stalled = false;
  if (byte == SPI_IDLE) {
    g_tx_second = SPI_CODE_IDLE_BYTE;
    return SPI_ESCAPE;
  }
  if (byte == SPI_ESCAPE) {
    g_tx_second = SPI_CODE_ESCAPE_BYTE;
    return SPI_ESCAPE;
  }
  return byte;
}

// The second byte of an escape goes out right after its first: nothing may
// come between them, and it must not wait for the next output either.
uint8_t next_tx_byte() {
  uint8_t byte;
  if (g_tx_second != NO_SECOND_BYTE) {
    byte = g_tx_second;
    g_tx_second = NO_SECOND_BYTE;
  } else if (g_rx_stop_sent != g_rx_stop_req) {
    byte = announce_flow();
  } else if (ring_used(g_spi_tx_ring) == 0 || g_host_paused == HOST_PAUSED) {
    return send_idle();
  } else {
    byte = send_data();
  }
  raise_ready();
  return byte;
}

// ---- receive side -------------------------------------------------------------

void store_input(uint8_t byte) {
  const uint32_t room = ring_free(g_rx_ring);
  if (room <= SPI_RX_STOP_FREE && g_rx_stop_req == FLOW_GO) {
    g_rx_stop_req = FLOW_STOP;
    raise_ready();  // so the master clocks and hears the stop
  }
  if (room == 0) {
    board_gpio_output_low(BOARD_GPIO_SPI_DROP);
  } else {
    ring_write(g_rx_ring, &byte, 1);
  }
  g_last_rx_source.store(SOURCE_SPI);
  QVSerial_WakeReader();
}

void queue_echo() {
  if (ring_free(g_spi_tx_ring) <= 1) return;
  const uint8_t echo[2] = {SPI_ESCAPE, SPI_CODE_ECHO};
  ring_write(g_spi_tx_ring, echo, sizeof echo);
  raise_ready();
}

void receive_code(uint8_t code) {
  switch (code) {
    case SPI_CODE_IDLE_BYTE:
      raise_ready();
      store_input(SPI_IDLE);
      return;
    case SPI_CODE_ESCAPE_BYTE:
      raise_ready();
      store_input(SPI_ESCAPE);
      return;
    case SPI_CODE_ECHO:
      queue_echo();
      return;
    case SPI_CODE_GO:
      g_host_paused = 0;
      // A master that stopped clocking while paused must learn that
      // output is waiting.
      if (ring_used(g_spi_tx_ring) > 0) raise_ready();
      return;
    case SPI_CODE_STOP:
      g_host_paused = HOST_PAUSED;
      return;
    default:
      return;  // unknown codes end the escape and nothing else
  }
}

void receive_byte(uint8_t byte) {
  if (byte == SPI_IDLE) return;
  if (byte == SPI_ESCAPE) {
    g_rx_escape = 1;
    return;
  }
  if (g_rx_escape != 0) {
    g_rx_escape = 0;
    receive_code(byte);
    return;
  }
  store_input(byte);
}

}  // namespace

RingBuffer g_spi_tx_ring = {s_tx_storage, SPI_TX_RING_SIZE, 0, 0};

void QVSpi_Init(const SpiHostConfig& config) {
  board_irq_lock();
  g_rx_escape = 0;
  g_rx_stop_req = FLOW_GO;
  g_rx_stop_sent = FLOW_GO;
  g_host_paused = 0;
  g_tx_second = NO_SECOND_BYTE;
  g_ready_hold = 0;
  s_master_stalled = false;
  board_irq_unlock();
  const bool rising_edge = (config.mode & 0x01u) != 0;
  const bool idle_high = (config.mode & 0x02u) != 0;
  SpiSlaveSettings settings{};
  settings.port = config.port;
  settings.chip_select_pin = config.chip_select_pin;
  settings.clock_hz = config.clock_hz;
  settings.data_bits = config.data_bits;
  settings.clock_idle_high = idle_high;
  // Sampling on the rising edge is the first edge when the clock idles low.
  settings.second_edge = rising_edge == idle_high;
  settings.msb_first = (config.mode & 0x08u) != 0;
  settings.irq_priority = IRQ_PRIORITY;
  spi_slave_init(settings, QVSpi_Isr);
}

void QVSpi_Isr() {
  if (spi_slave_tx_empty()) spi_slave_tx_load(next_tx_byte());
  if (spi_slave_rx_ready()) receive_byte(spi_slave_rx_take());
}

void QVSpi_RxFlowCheck() {
  board_irq_lock();
  if (g_last_rx_source.load() == SOURCE_SPI && g_rx_stop_req == FLOW_STOP &&
      ring_free(g_rx_ring) > SPI_RX_STOP_FREE) {
    g_rx_stop_req = FLOW_GO;
    raise_ready();
  }
  board_irq_unlock();
}

void QVSpi_QueueOutput(const uint8_t* data, uint32_t count, bool may_drop) {
  uint32_t taken_seen = 0;
  uint32_t waited_ms = 0;
  bool first_wait = true;
  while (count > 0) {
    board_irq_lock();
    const uint32_t stored = ring_write(g_spi_tx_ring, data, count);
    if (stored > 0 && g_ready_hold <= 0) raise_ready();
    const uint32_t taken = s_tx_taken;
    const bool stalled = s_master_stalled;
    board_irq_unlock();
    data += stored;
    count -= stored;
    if (count == 0) return;
    if (first_wait || taken != taken_seen) {
      taken_seen = taken;
      waited_ms = 0;
      first_wait = false;
    }
    if (may_drop && (stalled || waited_ms >= SPI_MASTER_STALL_MS)) {
      board_irq_lock();
      s_master_stalled = true;
      board_irq_unlock();
      return;
    }
    rtos_delay_ms(1);
    ++waited_ms;
  }
}
