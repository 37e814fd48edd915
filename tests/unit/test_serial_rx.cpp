// The serial receive ring, the receive interrupt and its readers, RTS flow
// control, output routing and the interface switch.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "profile_fixture.h"

namespace {

// ---- ring buffer routines ------------------------------------------------------

struct SmallRing {
  uint8_t storage[8] = {};
  RingBuffer ring = {storage, 8, 0, 0};
};

std::string drain(RingBuffer& ring) {
  std::string out;
  const uint8_t* data = nullptr;
  while (uint32_t n = ring_peek(ring, &data)) {
    out.append(reinterpret_cast<const char*>(data), n);
    ring_consume(ring, n);
  }
  return out;
}

TEST(RingBuffer, UsedAndFreeKeepOneSlotEmptyAtEveryPosition) {
  for (uint32_t start = 0; start < 8; ++start) {
    SmallRing r;
    r.ring.head = start;
    r.ring.tail = start;
    EXPECT_EQ(ring_used(r.ring), 0u);
    EXPECT_EQ(ring_free(r.ring), 7u);
    EXPECT_EQ(ring_write(r.ring, reinterpret_cast<const uint8_t*>("abcdefghij"), 10), 7u);
    EXPECT_EQ(ring_used(r.ring), 7u);
    EXPECT_EQ(ring_free(r.ring), 0u);
    EXPECT_EQ(ring_write(r.ring, reinterpret_cast<const uint8_t*>("z"), 1), 0u);
    EXPECT_EQ(drain(r.ring), "abcdefg") << "start " << start;
    EXPECT_EQ(ring_used(r.ring), 0u);
  }
}

TEST(RingBuffer, PeekReturnsOnlyTheContiguousPartAndConsumeWraps) {
  SmallRing r;
  r.ring.head = 6;
  r.ring.tail = 6;
  ring_write(r.ring, reinterpret_cast<const uint8_t*>("12345"), 5);
  const uint8_t* data = nullptr;
  ASSERT_EQ(ring_peek(r.ring, &data), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 2), "12");
  ring_consume(r.ring, 2);
  EXPECT_EQ(r.ring.head, 0u);
  ASSERT_EQ(ring_peek(r.ring, &data), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "345");
}

// ---- receive path ----------------------------------------------------------------

class SerialRxTest : public FirmwareTest {};

std::string read_stdin(uint32_t count) {
  std::string out(count, '\0');
  QVSerial_StdinRead(reinterpret_cast<uint8_t*>(out.data()), count);
  return out;
}

TEST_F(SerialRxTest, InitStartsTheUartAt115200EightNOne) {
  const UartLineSettings s = fake_uart_settings();
  EXPECT_EQ(s.baud_rate, 115200u);
  EXPECT_EQ(s.word_length, 0x0000);
  EXPECT_EQ(s.stop_bits, 0x0000);
  EXPECT_EQ(s.parity, 0x0000);
  EXPECT_EQ(s.mode, 0x000C);
  EXPECT_EQ(s.hw_flow_control, 0x0000);
  EXPECT_TRUE(fake_uart_enabled());
}

TEST_F(SerialRxTest, ReadsBytesInOrderAcrossTheRingEnd) {
  for (int round = 0; round < 5; ++round) {
    const std::string block(1500, static_cast<char>('a' + round));
    fake_uart_receive(block);
    EXPECT_EQ(read_stdin(1500), block);
  }
  EXPECT_EQ(ring_used(g_rx_ring), 0u);
  EXPECT_EQ(g_last_rx_source.load(), 1);
}

TEST_F(SerialRxTest, RtsRisesAbove2018InUseAndFallsWhenMoreThan30Free) {
  fake_uart_receive(std::string(2018, 'x'));
  EXPECT_FALSE(uart_rts_is_high());
  fake_uart_receive("y");
  EXPECT_EQ(ring_used(g_rx_ring), 2019u);
  EXPECT_TRUE(uart_rts_is_high());
  // Free before each read: 28, 29, 30, then 31, when RTS falls.
  for (int i = 0; i < 3; ++i) {
    read_stdin(1);
    EXPECT_TRUE(uart_rts_is_high()) << "read " << i;
  }
  read_stdin(1);
  EXPECT_FALSE(uart_rts_is_high());
}

TEST_F(SerialRxTest, BlockedReaderIsWokenWhenItsBytesHaveArrived) {
  std::string got;
  std::thread reader([&] { got = read_stdin(6); });
  for (char c : std::string("hello!")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fake_uart_receive(std::string(1, c));
  }
  reader.join();
  EXPECT_EQ(got, "hello!");
}

TEST_F(SerialRxTest, LongReadsGoInChunksOfHalfTheRing) {
  // 3000 bytes never fit the ring at once: the reader must take a chunk
  // before the rest can arrive.
  std::string sent;
  for (int i = 0; i < 3000; ++i) sent += static_cast<char>('A' + i % 26);
  std::string got;
  std::thread reader([&] { got = read_stdin(3000); });
  for (size_t at = 0; at < sent.size();) {
    if (ring_free(g_rx_ring) < 100) {
      std::this_thread::yield();
      continue;
    }
    fake_uart_receive(sent.substr(at, 100));
    at += 100;
  }
  reader.join();
  EXPECT_EQ(got, sent);
}

TEST_F(SerialRxTest, ReceiveBytesTimesOutWith2AndSucceedsWith0) {
  uint8_t buffer[4] = {};
  fake_uart_receive("ab");
  EXPECT_EQ(QVSerial_ReceiveBytes(0, buffer, 4, 20), 2u);
  fake_uart_receive("cdef");
  // The two bytes left after the time-out are read now, with two new ones.
  EXPECT_EQ(QVSerial_ReceiveBytes(0, buffer, 4, 20), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
}

// The producer sends each byte only once the reader has taken the previous
// one, so every byte arrives while the reader is between finding the ring
// empty and waiting: exactly where a wake-up can be lost. A lost one leaves
// the reader blocked on a byte that is already in the ring.
TEST_F(SerialRxTest, NoWakeUpIsLostBetweenReaderAndInterrupt) {
  constexpr int BYTES = 20000;
  std::atomic<int> received{0};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    for (int i = 0; i < BYTES; ++i) {
      uint8_t byte = 0;
      QVSerial_StdinRead(&byte, 1);
      if (byte != i % 251) mismatches++;
      received = i + 1;
    }
  });
  int stuck_at = -1;
  for (int i = 0; i < BYTES && stuck_at < 0; ++i) {
    fake_uart_receive(std::string(1, static_cast<char>(i % 251)));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received < i + 1 && stuck_at < 0) {
      if (std::chrono::steady_clock::now() > give_up) stuck_at = i;
      std::this_thread::yield();
    }
  }
  while (received < BYTES) {  // release a stuck reader so the test can end
    fake_uart_receive("!");
    std::this_thread::yield();
  }
  reader.join();
  EXPECT_EQ(stuck_at, -1);
  if (stuck_at < 0) EXPECT_EQ(mismatches, 0);
}

// ---- output routing ---------------------------------------------------------------

TEST_F(SerialRxTest, OutputGoesToTheUartOnlyWhenTheModeIncludesIt) {
  struct Case {
    uint8_t mode;
    bool uart;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
    fake_uart_clear_output();
    g_stdio_mode = c.mode;
    QVSerial_StdoutWrite(reinterpret_cast<const uint8_t*>("out"), 3);
    EXPECT_EQ(output(), c.uart ? "out" : "") << "mode " << int(c.mode);
  }
}

TEST_F(SerialRxTest, ApplyUartConfigHandsTheProfileSettingsToTheUart) {
  g_profile.uart_config = {57600, 0x1000, 0x2000, 0x0600, 0x000C, 0x0300};
  QVSerial_ApplyUartConfig();
  const UartLineSettings s = fake_uart_settings();
  EXPECT_EQ(s.baud_rate, 57600u);
  EXPECT_EQ(s.word_length, 0x1000);
  EXPECT_EQ(s.stop_bits, 0x2000);
  EXPECT_EQ(s.parity, 0x0600);
  EXPECT_EQ(s.hw_flow_control, 0x0300);
  EXPECT_TRUE(fake_uart_enabled());
}

// ---- interface switch ------------------------------------------------------------

TEST_F(SerialRxTest, InputOnAnotherInterfaceStoresItPrintsOkAndRestarts) {
  for (uint8_t selected : {0, 2}) {
    SetUp();
    g_stdio_mode = selected;
    g_profile.stdio_mode = selected;
    fake_uart_receive("AT\r");
    uint8_t buffer[3];
    EXPECT_THROW(QVSerial_ReceiveBytes(0, buffer, 3, 100), FakeSystemReset);
    const DeviceProfile* stored = &stored_profile();
    EXPECT_EQ(stored->stdio_mode, 1) << "selected " << int(selected);
    EXPECT_EQ(stored->spi_mode, 0);
    // The status goes out on the interface still selected.
    EXPECT_EQ(output(), selected == 0 ? "[OK]\r\n" : "");
  }
}

TEST_F(SerialRxTest, InputOnTheSelectedInterfaceIsJustRead) {
  fake_uart_receive("AT");
  EXPECT_EQ(read_stdin(2), "AT");
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u);
}

}  // namespace
