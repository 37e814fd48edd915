// The SPI host link byte for byte: idle and data-ready, escaping both ways,
// the control codes, flow control both ways, the output queue and the
// interface switch from SPI input.
#include <string>

#include "profile_fixture.h"
#include "serial/spi.h"

namespace {

using namespace std::string_literals;

// The byte the slave sends when it has nothing to send; 0xF1 starts a two-byte escape, as the
// cases below show.
const std::string IDLE = "\xF0";

// A run of count idle bytes, which is what the master gets back while the transmit queue is empty.
std::string idles(size_t count) { return std::string(count, '\xF0'); }

class SpiTest : public FirmwareTest {
 protected:
  // Each test starts with an empty transmit ring, a fresh link in mode 9 and the drop input held
  // high, so a test sees only what its own steps change.
  void SetUp() override {
    FirmwareTest::SetUp();
    // Resetting head and tail together empties the ring, so output queued by an earlier test
    // cannot come back on the wire here.
    g_spi_tx_ring.head = 0;
    g_spi_tx_ring.tail = 0;
    // The fields are port, chip-select pin, clock in hertz, mode bits and data bits, the same
    // settings InitDerivesClockSettingsFromTheModeBits checks.
    QVSpi_Init({0, 26, 30000000, 9, 8});
    // Held high so a test can see the firmware pull it low when the receive ring overflows.
    fake_board_set_gpio_input(BOARD_GPIO_SPI_DROP, true);
  }

  // may_drop selects the mode where a stalled master costs output instead of a wait.
  static void queue(const std::string& bytes, bool may_drop = false) {
    QVSpi_QueueOutput(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      may_drop);
  }

  // One exchange: the master clocks out these bytes and gets back the same number of bytes from
  // the slave.
  static std::string master(const std::string& bytes) { return fake_spi_transfer(bytes); }

  static bool ready() { return fake_board_gpio_level(BOARD_GPIO_SPI_READY) != 0; }
  static bool drop_line() { return fake_board_gpio_level(BOARD_GPIO_SPI_DROP) != 0; }

  // Everything the master has put into the receive ring, consumed.
  static std::string input() {
    std::string out;
    const uint8_t* data = nullptr;
    // ring_peek gives one contiguous run at a time, so a ring that wraps is read in two rounds;
    // the loop ends when it returns 0.
    while (uint32_t n = ring_peek(g_rx_ring, &data)) {
      out.append(reinterpret_cast<const char*>(data), n);
      ring_consume(g_rx_ring, n);
    }
    return out;
  }

  // Clocks idle bytes while data-ready is high (at most limit); returns what came.
  static std::string clock_while_ready(size_t limit = 4096) {
    // The limit stops a link that keeps data-ready high from looping forever; the idle bytes that
    // close a burst are part of the result.
    std::string out;
    while (ready() && out.size() < limit) out += master(IDLE);
    return out;
  }
};

// Bit 3 picks MSB first, bit 1 picks clock idle high, and the second edge is used when bits 0 and
// 1 are equal; mode 9 (8+1) gives MSB first, idle low, first edge.
TEST_F(SpiTest, InitDerivesClockSettingsFromTheModeBits) {
  struct ModeCase {
    uint8_t mode;
    bool idle_high, second_edge, msb_first;
  };
  const ModeCase cases[] = {{0, false, true, false},  {1, false, false, false}, {2, true, false, false},
                            {3, true, true, false},   {8, false, true, true},   {9, false, false, true},
                            {10, true, false, true},  {11, true, true, true}};
  for (const ModeCase& c : cases) {
    QVSpi_Init({0, 26, 30000000, c.mode, 8});
    const SpiSlaveSettings s = fake_spi_settings();
    EXPECT_EQ(s.clock_idle_high, c.idle_high) << int(c.mode);
    EXPECT_EQ(s.second_edge, c.second_edge) << int(c.mode);
    EXPECT_EQ(s.msb_first, c.msb_first) << int(c.mode);
    EXPECT_EQ(s.port, 0u);
    EXPECT_EQ(s.chip_select_pin, 26u);
    EXPECT_EQ(s.clock_hz, 30000000u);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.irq_priority, 5);
  }
}

// After the queue empties, data-ready stays high for two more idle exchanges, then drops, and
// further clocking returns only idle.
TEST_F(SpiTest, NothingQueuedSendsIdleAndDataReadyDropsAfterTwoIdleBytes) {
  EXPECT_FALSE(ready());
  queue("A");
  EXPECT_TRUE(ready());
  EXPECT_EQ(master(IDLE), "A");
  EXPECT_TRUE(ready());
  EXPECT_EQ(master(IDLE), IDLE);
  EXPECT_TRUE(ready());
  EXPECT_EQ(master(IDLE), IDLE);
  EXPECT_FALSE(ready()) << "low after the second idle byte";
  EXPECT_EQ(master(idles(5)), idles(5));
  EXPECT_FALSE(ready());
  EXPECT_EQ(input(), "");
  EXPECT_EQ(g_last_rx_source.load(), 0) << "idle bytes are no input";
}

// The slave sends idle as F1 00 and the escape byte as F1 01; every other byte, 0xF2 included,
// goes out as is.
TEST_F(SpiTest, OutputIsEscapedOnTheWire) {
  struct EscapeCase {
    const char* name;
    std::string output, wire;
  };
  const EscapeCase cases[] = {
      {"IdleByteInTheMiddle", "\x41\xF0\x42", "\x41\xF1\x00\x42"s},
      {"EscapeByte", "\xF1", "\xF1\x01"},
      {"TwoIdleBytes", "\xF0\xF0", "\xF1\x00\xF1\x00"s},
      {"OtherBytesUnchanged", "\x00\x01\x02\x03\x04\xEF\xF2\xFF"s, "\x00\x01\x02\x03\x04\xEF\xF2\xFF"s},
  };
  for (const EscapeCase& c : cases) {
    queue(c.output);
    // The two idle bytes that end each burst come back too, so they are stripped before comparing.
    std::string wire = clock_while_ready();
    while (!wire.empty() && wire.back() == '\xF0') wire.pop_back();
    EXPECT_EQ(wire, c.wire) << c.name;
  }
}

// x, then F1 00 for the idle byte, then the two closing idle bytes all fit in one five-byte
// exchange, after which data-ready is low.
TEST_F(SpiTest, LastIdleByteOfABurstIsCompletedAtOnce) {
  queue("x\xF0");
  EXPECT_EQ(master(idles(5)), "x\xF1\x00\xF0\xF0"s);
  EXPECT_FALSE(ready());
}

// F1 00 and F1 01 decode to F0 and F1; a lone F0 is skipped, an F0 inside an escape is skipped
// without ending it, a second F1 restarts the escape, F1 02 to F1 04 act but are not data, other
// codes after F1 vanish, and bytes 00 to 04 without F1 are plain data.
TEST_F(SpiTest, MasterBytesAreDecodedIntoTheReceiveRing) {
  struct InputCase {
    const char* name;
    std::string wire, input;
  };
  const InputCase cases[] = {
      {"EscapedEscapeByte", "\xF1\x01", "\xF1"},
      {"EscapedIdleByte", "\xF1\x00"s, "\xF0"},
      {"IdleIgnoredBetweenData", "A\xF0" "B", "AB"},
      {"IdleInsideAnEscapeKeepsIt", "\xF1\xF0\x01", "\xF1"},
      {"EscapeAfterEscapeStartsAgain", "\xF1\xF1\x00"s, "\xF0"},
      {"UnknownCodeIsDropped", "\xF1\x05" "A\xF1\x7F" "B\xF1\xEE" "C", "ABC"},
      {"FlowAndEchoCodesAreNoInput", "\xF1\x04\xF1\x03\xF1\x02", ""},
      {"ControlBytesAsPlainCodes", "\x00\x01\x02\x03\x04"s, "\x00\x01\x02\x03\x04"s},
  };
  for (const InputCase& c : cases) {
    master(c.wire);
    EXPECT_EQ(input(), c.input) << c.name;
    master("\xF1\x03");  // undo a pause the case may have left
  }
}

// Source 2 marks SPI and 1 marks the UART, the value
// FlowCheckIgnoresAStopWhenTheLastInputCameFromTheUart sets.
TEST_F(SpiTest, DataInputSelectsSpiAsSourceAndEscapedDataRaisesReady) {
  master("\xF1\x01");
  EXPECT_EQ(g_last_rx_source.load(), 2);
  EXPECT_TRUE(ready());
}

// F1 02 makes the slave queue the bytes F1 and 02, which go out as F1 01 02; the exchange that
// carried the code still returns idle.
TEST_F(SpiTest, EchoCodeQueuesEscapeAndTwoForTheMaster) {
  EXPECT_EQ(master("\xF1\x02"), idles(2));
  EXPECT_TRUE(ready());
  EXPECT_EQ(clock_while_ready(), "\xF1\x01\x02\xF0\xF0"s);
}

TEST_F(SpiTest, EchoCodeIsSkippedWhenTheQueueHasOneByteFree) {
  // Paused, the transmit side takes nothing, so the code meets the full queue.
  master("\xF1\x04");
  // The ring holds one byte less than its size, so SIZE-2 bytes leave exactly one slot.
  queue(std::string(SPI_TX_RING_SIZE - 2, 'q'));
  ASSERT_EQ(ring_free(g_spi_tx_ring), 1u);
  // The echo needs two slots, so with one free it queues nothing rather than half.
  EXPECT_EQ(master("\xF1\x02"), idles(2));
  EXPECT_EQ(ring_free(g_spi_tx_ring), 1u) << "nothing was queued";
  master("\xF1\x03");
  EXPECT_EQ(clock_while_ready(), std::string(SPI_TX_RING_SIZE - 2, 'q') + idles(2));
}

// While paused, the slave sends only idle and keeps data-ready low even with output queued; go
// raises it again.
TEST_F(SpiTest, HostPauseSendsOnlyIdleUntilGo) {
  queue("hello");
  // The transmit side runs before the code of the same exchange is seen.
  EXPECT_EQ(master("\xF1\x04"), "he");
  EXPECT_EQ(master(idles(10)), idles(10));
  EXPECT_FALSE(ready());
  queue("!");
  EXPECT_EQ(master(idles(4)), idles(4));
  // The go exchange itself still returns idle; the held output starts on the next one.
  EXPECT_EQ(master("\xF1\x03"), idles(2));
  EXPECT_TRUE(ready()) << "output waits: the master is asked to clock";
  EXPECT_EQ(clock_while_ready(), "llo!" + idles(2));
}

// Queued F1 goes out as F1 01; the master's pause arrives split over the two exchanges, and the 01
// still follows before output stops.
TEST_F(SpiTest, PauseBetweenTheTwoBytesOfAnEscapeStillCompletesIt) {
  queue("\xF1" "z");
  EXPECT_EQ(master("\xF1"), "\xF1");
  EXPECT_EQ(master("\x04"), "\x01");
  EXPECT_EQ(master(idles(3)), idles(3));
  master("\xF1\x03");
  EXPECT_EQ(clock_while_ready(), "z" + idles(2));
}

TEST_F(SpiTest, ReceiveStopIsAnnouncedAheadOfDataAndGoFollowsTheFlowCheck) {
  // The ring holds RX_RING_SIZE-1 bytes, so this count leaves exactly SPI_RX_STOP_FREE free, which
  // is still quiet.
  const uint32_t until_stop = RX_RING_SIZE - 1 - SPI_RX_STOP_FREE;
  EXPECT_EQ(master(std::string(until_stop, 'x')), idles(until_stop));
  EXPECT_FALSE(ready());
  EXPECT_EQ(ring_free(g_rx_ring), SPI_RX_STOP_FREE);
  // y leaves SPI_RX_STOP_FREE-1 free, below the mark, so F1 04 is queued and sent ahead of the AB
  // queued after it.
  EXPECT_EQ(master("y"), IDLE);
  EXPECT_TRUE(ready()) << "the master is asked to clock for the stop";
  queue("AB");
  EXPECT_EQ(master(idles(6)), "\xF1\x04" "AB\xF0\xF0"s);
  EXPECT_FALSE(ready());

  // No room yet: no go.
  QVSpi_RxFlowCheck();
  EXPECT_FALSE(ready());
  // Free is back at SPI_RX_STOP_FREE; go needs at least one byte more.
  ring_consume(g_rx_ring, 1);
  ASSERT_EQ(ring_free(g_rx_ring), SPI_RX_STOP_FREE);
  QVSpi_RxFlowCheck();
  EXPECT_FALSE(ready()) << "128 free is not yet room";
  ring_consume(g_rx_ring, 1);
  QVSpi_RxFlowCheck();
  EXPECT_TRUE(ready());
  EXPECT_EQ(clock_while_ready(), "\xF1\x03\xF0\xF0"s);
  // Announced once: a second check has nothing to do.
  QVSpi_RxFlowCheck();
  EXPECT_FALSE(ready());
}

// The stop comes while the slave is sending the F1 of the escaped 0xF0, so the 00 goes first and
// F1 04 never splits the pair.
TEST_F(SpiTest, StopAnnouncementWaitsForTheSecondByteOfAnEscape) {
  master(std::string(RX_RING_SIZE - 1 - SPI_RX_STOP_FREE, 'x'));
  queue("\xF0");
  EXPECT_EQ(master("y"), "\xF1");
  EXPECT_EQ(clock_while_ready(), "\x00\xF1\x04\xF0\xF0"s);
}

// Filling the ring loses nothing, so the drop line stays high; only bytes that arrive with no
// room, plain or escaped, are dropped and pull it low.
TEST_F(SpiTest, FullRingDropsBytesAndDrivesTheDropLineLow) {
  master(std::string(RX_RING_SIZE - 1, 'x'));
  EXPECT_EQ(ring_free(g_rx_ring), 0u);
  EXPECT_TRUE(drop_line());
  master("zz\xF1\x01");
  EXPECT_FALSE(drop_line());
  EXPECT_EQ(input(), std::string(RX_RING_SIZE - 1, 'x'));
  master("ok");
  EXPECT_EQ(input(), "ok");
  EXPECT_FALSE(drop_line()) << "nothing in the firmware drives it high again";
}

// Paused by the host, the slave still sends its own stop, while the queued data stays held.
TEST_F(SpiTest, StopAnnouncementPassesAHostPause) {
  master("\xF1\x04");
  queue("data");
  master(std::string(RX_RING_SIZE - SPI_RX_STOP_FREE, 'x'));
  EXPECT_TRUE(ready());
  EXPECT_EQ(clock_while_ready(), "\xF1\x04\xF0\xF0"s);
}

// After a stop and a drained ring, go would be due, but with source 1 the flow check leaves
// data-ready low.
TEST_F(SpiTest, FlowCheckIgnoresAStopWhenTheLastInputCameFromTheUart) {
  master(std::string(RX_RING_SIZE - SPI_RX_STOP_FREE, 'x'));
  clock_while_ready();
  input();
  g_last_rx_source = 1;
  QVSpi_RxFlowCheck();
  EXPECT_FALSE(ready());
}

// A full queue waits SPI_MASTER_STALL_MS once and drops the rest; later writes drop at once until
// the master clocks a byte.
TEST_F(SpiTest, WithBothInterfacesAStalledMasterLosesOutputWithoutBlocking) {
  const uint32_t start = rtos_time_ms();
  queue(std::string(SPI_TX_RING_SIZE + 100, 'a'), true);
  EXPECT_EQ(rtos_time_ms() - start, SPI_MASTER_STALL_MS) << "waited once for the master";
  // Of SPI_TX_RING_SIZE+100 bytes, SPI_TX_RING_SIZE-1 fit.
  EXPECT_EQ(ring_used(g_spi_tx_ring), SPI_TX_RING_SIZE - 1);
  // Until the master takes a byte, later writes drop at once.
  queue("more", true);
  EXPECT_EQ(rtos_time_ms() - start, SPI_MASTER_STALL_MS);
  // A master that clocks again gets the queue and new output waits again.
  EXPECT_EQ(master("\xF0"), "a");
  // The master took one a, so b fits and c waits one more stall before it is dropped, making twice
  // SPI_MASTER_STALL_MS in all.
  queue("bc", true);
  EXPECT_EQ(ring_used(g_spi_tx_ring), SPI_TX_RING_SIZE - 1);
  EXPECT_EQ(rtos_time_ms() - start, SPI_MASTER_STALL_MS * 2);
}

// Mode 0 writes to both outputs, 1 to the UART only, 2 to SPI only, 3 to neither.
TEST_F(SpiTest, StdoutRoutesBySelectedInterface) {
  struct RouteCase {
    uint8_t mode;
    bool uart, spi;
  };
  for (const RouteCase c : {RouteCase{0, true, true}, RouteCase{1, true, false}, RouteCase{2, false, true},
                            RouteCase{3, false, false}}) {
    g_spi_tx_ring.head = 0;
    g_spi_tx_ring.tail = 0;
    fake_uart_clear_output();
    g_stdio_mode = c.mode;
    QVSerial_StdoutWrite(reinterpret_cast<const uint8_t*>("ok"), 2);
    EXPECT_EQ(fake_uart_output(), c.uart ? "ok" : "") << int(c.mode);
    EXPECT_EQ(ring_used(g_spi_tx_ring), c.spi ? 2u : 0u) << int(c.mode);
  }
}

// SPI data read while the UART is selected stores stdio_mode 2 and resets; the reset shows as the
// FakeSystemReset the read throws, and spi_mode keeps its value.
TEST_F(SpiTest, SpiInputOnTheUartInterfaceSwitchesToSpi) {
  g_stdio_mode = 1;
  g_profile.spi_mode = 0;
  master("A");
  uint8_t byte = 0;
  EXPECT_THROW(QVSerial_ReceiveBytes(0, &byte, 1, 100), FakeSystemReset);
  EXPECT_EQ(stored_profile().stdio_mode, 2);
  EXPECT_EQ(stored_profile().spi_mode, 0);
}

}  // namespace
