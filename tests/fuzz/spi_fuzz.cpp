// The SPI host link's byte protocol, one exchange at a time through the
// slave's interrupt routine. The input is a script for a master that
// escapes its data and honours the module's flow control, for the module's
// output and for the reader of the receive ring. Whatever the script, every
// data byte must arrive unescaped, whole and in order both ways: the master's
// in the receive ring, the module's in what the master decodes. A script may
// also put raw bytes on the wire (any escape or code); then only the
// sanitizers judge.
//
// Script: operations of one byte, most with a count byte after them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/fakes.h"
#include "serial/serial.h"
#include "serial/spi.h"

namespace {

enum Operation : uint8_t {
  MASTER_DATA,    // count, bytes: the master's data, escaped, into its outbox
  MODULE_OUTPUT,  // count, bytes: the module queues output (as room allows)
  EXCHANGES,      // count: exchanges with whatever the master has to send
  READ_INPUT,     // count: the reader takes up to count received bytes
  FLOW_CHECK,     // the module's periodic receive flow release
  MASTER_PAUSE,   // parity: the master sends stop (odd) or go (even)
  RAW,            // byte: one exchange with that byte as it is
  OPERATIONS,
};

struct Master {
  std::string outbox;     // wire bytes still to send
  std::string sent;       // data bytes escaped into the outbox
  std::string decoded;    // data bytes the module sent
  std::string expected;   // data bytes the module queued
  std::string received;   // data bytes the reader took from the ring
  bool module_stopped = false;  // the module asked the master to stop
  bool paused = false;          // the master asked the module to stop
  bool escape = false;
  bool raw = false;
};

void check(bool condition) {
  if (!condition) std::abort();
}

void escape_into(std::string& wire, uint8_t byte) {
  if (byte == SPI_IDLE || byte == SPI_ESCAPE) {
    wire += static_cast<char>(SPI_ESCAPE);
    wire += static_cast<char>(byte == SPI_IDLE ? SPI_CODE_IDLE_BYTE : SPI_CODE_ESCAPE_BYTE);
  } else {
    wire += static_cast<char>(byte);
  }
}

void decode(Master& m, uint8_t byte) {
  if (m.escape) {
    m.escape = false;
    if (byte == SPI_CODE_IDLE_BYTE) m.decoded += static_cast<char>(SPI_IDLE);
    if (byte == SPI_CODE_ESCAPE_BYTE) m.decoded += static_cast<char>(SPI_ESCAPE);
    if (byte == SPI_CODE_STOP) m.module_stopped = true;
    if (byte == SPI_CODE_GO) m.module_stopped = false;
    return;
  }
  if (byte == SPI_ESCAPE) {
    m.escape = true;
  } else if (byte != SPI_IDLE) {
    m.decoded += static_cast<char>(byte);
  }
}

// One exchange. The master sends the next outbox byte unless the module
// asked it to stop; the second byte of an escape always follows its first.
void exchange(Master& m) {
  uint8_t out = SPI_IDLE;
  if (!m.outbox.empty() && !m.module_stopped) {
    out = static_cast<uint8_t>(m.outbox[0]);
    m.outbox.erase(0, 1);
    // Finish an escape pair at once.
    if (out == SPI_ESCAPE && !m.outbox.empty()) {
      decode(m, fake_spi_exchange(out));
      out = static_cast<uint8_t>(m.outbox[0]);
      m.outbox.erase(0, 1);
    }
  }
  decode(m, fake_spi_exchange(out));
}

void read_input(Master& m, uint32_t most) {
  while (most > 0 && ring_used(g_rx_ring) > 0) {
    const uint8_t* bytes = nullptr;
    uint32_t count = QVSerial_StdinPeek(&bytes);
    if (count > most) count = most;
    m.received.append(reinterpret_cast<const char*>(bytes), count);
    QVSerial_StdinConsume(count);
    most -= count;
  }
}

void queue_output(Master& m, const uint8_t* bytes, uint32_t count) {
  const uint32_t room = ring_free(g_spi_tx_ring);
  if (count > room) count = room;  // more would wait for the master
  QVSpi_QueueOutput(bytes, count, false);
  m.expected.append(reinterpret_cast<const char*>(bytes), count);
}

// Everything still under way goes through: the master lets the module go,
// clocks, and the reader keeps the ring from filling.
void drain(Master& m) {
  if (m.paused) m.outbox += "\xF1\x03";
  m.paused = false;
  constexpr uint32_t ROUNDS = 4 * (RX_RING_SIZE + SPI_TX_RING_SIZE) + 64;
  for (uint32_t round = 0; round < ROUNDS; ++round) {
    exchange(m);
    read_input(m, RX_RING_SIZE);
    QVSpi_RxFlowCheck();
    if (m.outbox.empty() && ring_used(g_spi_tx_ring) == 0 && round > 8) break;
  }
  for (int i = 0; i < 4; ++i) exchange(m);
  read_input(m, RX_RING_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fake_rtos_set_single_threaded(true, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fake_reset_all();
  QVSerial_Init();
  g_stdio_mode = 2;
  g_spi_tx_ring.head = 0;
  g_spi_tx_ring.tail = 0;
  QVSpi_Init(SpiHostConfig{0, 0, 1000000, 0x08, 8});
  Master m;
  size_t at = 0;
  auto next = [&](uint8_t otherwise) { return at < size ? data[at++] : otherwise; };
  while (at < size) {
    const uint8_t operation = data[at++] % OPERATIONS;
    const uint8_t count = next(0);
    switch (operation) {
      case MASTER_DATA:
        for (uint8_t i = 0; i < count && at < size; ++i) {
          escape_into(m.outbox, data[at]);
          m.sent += static_cast<char>(data[at++]);
        }
        break;
      case MODULE_OUTPUT: {
        const uint32_t length = count < size - at ? count : static_cast<uint32_t>(size - at);
        queue_output(m, data + at, length);
        at += length;
        break;
      }
      case EXCHANGES:
        for (uint32_t i = 0; i < count * 4u + 1; ++i) exchange(m);
        break;
      case READ_INPUT:
        read_input(m, count);
        break;
      case FLOW_CHECK:
        QVSpi_RxFlowCheck();
        break;
      case MASTER_PAUSE:
        m.paused = (count & 1) != 0;
        m.outbox += m.paused ? "\xF1\x04" : "\xF1\x03";
        break;
      case RAW:
        m.raw = true;
        decode(m, fake_spi_exchange(count));
        break;
    }
  }
  drain(m);
  if (std::getenv("FUZZ_SHOW") != nullptr) {
    fprintf(stderr, "master sent %zu, ring gave %zu; module queued %zu, master decoded %zu%s\n", m.sent.size(),
            m.received.size(), m.expected.size(), m.decoded.size(), m.raw ? " (raw bytes: not compared)" : "");
  }
  if (!m.raw) {
    check(m.received == m.sent);
    check(m.decoded == m.expected);
  }
  fake_rtos_reset();
  return 0;
}
