// Tests of the UART line model: frames from the register settings, the rate
// the divider produces, byte times, agreement and the pacer.
#include <gtest/gtest.h>

#include "platform/host/serial/uart_line.h"
#include "platform/host/serial/uart_resample.h"

namespace {

UartFrame frame_of(uint32_t baud, uint16_t word, uint16_t parity, uint16_t stop, uint16_t flow = 0) {
  return uart_frame_from_settings(UartLineSettings{baud, word, stop, parity, 0x000C, flow});
}

TEST(UartLine, FramesFollowTheRegisterSettings) {
  struct Case {
    uint16_t word, parity, stop;
    const char* text;
    uint32_t half_bits;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0000, "9600 8N1", 20},   // start + 8 + stop
      {0x1000, 0x0400, 0x0000, "9600 8E1", 22},   // the 9-bit word holds the parity bit
      {0x0000, 0x0600, 0x2000, "9600 7O2", 22},
      {0x0000, 0x0400, 0x3000, "9600 7E1.5", 21},
      {0x0000, 0x0000, 0x1000, "9600 8N0.5", 19},
      {0x1000, 0x0000, 0x0000, "9600 9N1", 22},
  };
  for (const Case& c : cases) {
    const UartFrame frame = frame_of(9600, c.word, c.parity, c.stop);
    EXPECT_EQ(uart_frame_text(frame), c.text);
    EXPECT_EQ(uart_frame_half_bits(frame), c.half_bits) << c.text;
  }
  EXPECT_TRUE(frame_of(9600, 0, 0, 0, 0x0300).hw_flow);
  EXPECT_FALSE(frame_of(9600, 0, 0, 0, 0x0000).hw_flow);
}

TEST(UartLine, TheDividerProducesNearbyRatesOrWrapsOrStops) {
  EXPECT_EQ(uart_divider_baud(9600), 9600u);
  EXPECT_EQ(uart_divider_baud(115200), 115163u);  // divider 32 + 9/16
  EXPECT_EQ(uart_divider_baud(12345), 12346u);
  EXPECT_EQ(uart_divider_baud(3750000), 3750000u);  // divider 1, the fastest
  // Below about 916 baud the 12-bit divider overflows into another rate.
  EXPECT_EQ(uart_divider_baud(300), 17689u);
  EXPECT_EQ(uart_divider_baud(0), 0u);        // no divider: the UART does not run
  EXPECT_EQ(uart_divider_baud(5000000), 0u);  // divider below 1
  EXPECT_EQ(uart_frame_text(frame_of(115200, 0, 0, 0)), "115200 8N1");
  EXPECT_EQ(uart_frame_text(frame_of(300, 0, 0, 0)), "300 8N1 (17689 baud on the line)");
  EXPECT_EQ(uart_frame_text(frame_of(0, 0, 0, 0)), "0 8N1 (UART stopped)");
}

TEST(UartLine, ByteTimeIsTheFrameOverTheLineRate) {
  EXPECT_EQ(uart_byte_ps(frame_of(9600, 0, 0, 0)), 1041666666u);    // 10 bits
  EXPECT_EQ(uart_byte_ps(frame_of(9600, 0x1000, 0x0400, 0)), 1145833333u);  // 11 bits
  EXPECT_EQ(uart_byte_ps(frame_of(0, 0, 0, 0)), 0u);
}

TEST(UartLine, FramesAgreeOnShapeAndOnRatesWithinTwoPercent) {
  const UartFrame module = frame_of(115200, 0, 0, 0);
  UartFrame host = module;
  host.line_baud = host.baud = 115200;
  EXPECT_TRUE(uart_frames_agree(host, module));
  host.line_baud = 117000;
  EXPECT_TRUE(uart_frames_agree(host, module));
  host.line_baud = 119000;
  EXPECT_FALSE(uart_frames_agree(host, module));
  host = module;
  host.parity = 'E';
  EXPECT_FALSE(uart_frames_agree(host, module));
  host = module;
  host.stop_halves = 4;
  EXPECT_FALSE(uart_frames_agree(host, module));
  EXPECT_FALSE(uart_frames_agree(frame_of(0, 0, 0, 0), frame_of(0, 0, 0, 0)));
}

TEST(UartLine, PackedFramesComeBackWhole) {
  const UartFrame frame = frame_of(12345, 0x0000, 0x0600, 0x3000, 0x0300);
  const uint64_t word = uart_frame_pack(frame);
  EXPECT_NE(word, 0u);
  const UartFrame back = uart_frame_unpack(word);
  EXPECT_EQ(uart_frame_text(back), "12345 7O1.5");
  EXPECT_EQ(back.line_baud, frame.line_baud);
  EXPECT_TRUE(back.hw_flow);
  EXPECT_NE(uart_frame_pack(frame_of(0, 0, 0, 0)), 0u);  // a stopped UART is still set up
}

TEST(UartLine, PacerLetsBytesCrossOneByteTimeApart) {
  LinePacer pacer;
  const uint64_t byte_ps = 1000000000;  // 1 ms
  pacer_begin(pacer, byte_ps, 5000000);
  EXPECT_EQ(pacer_due(pacer, 5000000), 0u);
  EXPECT_EQ(pacer_next_ns(pacer), 6000000u);
  EXPECT_EQ(pacer_due(pacer, 5999999), 0u);
  EXPECT_EQ(pacer_due(pacer, 6000000), 1u);
  EXPECT_EQ(pacer_due(pacer, 8500000), 3u);
  pacer_count(pacer, 3);
  EXPECT_EQ(pacer_due(pacer, 8500000), 0u);
  EXPECT_EQ(pacer_next_ns(pacer), 9000000u);
  EXPECT_EQ(pacer_free_ns(pacer), 8000000u);
  // A new run while the line is still busy begins when it frees.
  pacer_begin(pacer, byte_ps, 7000000);
  EXPECT_EQ(pacer.start_ns, 8000000u);
  // A run after an idle line begins now.
  pacer_begin(pacer, byte_ps, 20000000);
  EXPECT_EQ(pacer.start_ns, 20000000u);
  // A stopped UART lets nothing cross.
  pacer_begin(pacer, 0, 30000000);
  EXPECT_EQ(pacer_due(pacer, 90000000), 0u);
}

TEST(UartLine, PacerKeepsTheRateOverLongRuns) {
  LinePacer pacer;
  const UartFrame frame = frame_of(921600, 0, 0, 0);
  pacer_begin(pacer, uart_byte_ps(frame), 0);
  const uint64_t hour_ns = 3600ull * 1000000000ull;
  const uint64_t expected = hour_ns / 10 * frame.line_baud / 1000000000ull;
  const uint64_t due = pacer_due(pacer, hour_ns);
  // Within a millionth: the byte time is kept to the picosecond.
  EXPECT_NEAR(static_cast<double>(due), static_cast<double>(expected), expected * 1e-6);
}

std::vector<uint8_t> resampled(const std::vector<uint8_t>& sent, const UartFrame& sender, const UartFrame& receiver) {
  std::vector<uint8_t> out;
  uart_resample(sent.data(), sent.size(), sender, receiver, out);
  return out;
}

TEST(UartResample, AgreeingEndsPassEveryByte) {
  std::vector<uint8_t> all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<uint8_t>(value));
  const UartFrame eight = frame_of(115200, 0, 0, 0);
  EXPECT_EQ(resampled(all, eight, eight), all);
  // Seven data bits with parity carry the low seven bits of each byte.
  const UartFrame seven = frame_of(9600, 0x0000, 0x0400, 0x0000);
  std::vector<uint8_t> low;
  for (uint8_t value : all) low.push_back(value & 0x7F);
  EXPECT_EQ(resampled(all, seven, seven), low);
}

TEST(UartResample, ARateMismatchCorruptsDeterministically) {
  const std::vector<uint8_t> command = {'A', 'T', '\r'};
  const UartFrame fast = frame_of(115200, 0, 0, 0);
  const UartFrame slow = frame_of(9600, 0, 0, 0);
  // Twelve times too fast: the middle of the start bit falls on data bit 4
  // ('T' has a 1 there: a false start, no byte), and the first data sample
  // already lies past the sent frame, on the idle line.
  EXPECT_EQ(resampled(command, fast, slow), (std::vector<uint8_t>{0xFF, 0xFF}));
  // Twelve times too slow: the long start bit reads as 0x00 with a framing
  // error, and each later falling edge starts another frame.
  const std::vector<uint8_t> out = resampled({'A'}, slow, fast);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(resampled(command, slow, fast), resampled(command, slow, fast));
  // A stopped UART sends and takes nothing.
  EXPECT_TRUE(resampled(command, frame_of(0, 0, 0, 0), slow).empty());
  EXPECT_TRUE(resampled(command, slow, frame_of(0, 0, 0, 0)).empty());
}

}  // namespace
