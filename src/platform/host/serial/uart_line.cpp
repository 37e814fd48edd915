/*
 * Works out the frame and line rate the modelled UART runs with, packs a frame into one register
 * word and back, and paces bytes across the line. Register-level settings become a UartFrame whose
 * line_baud comes from the divider calculation. The frame's byte time in picoseconds then drives a
 * LinePacer. A pacer run starts with pacer_begin, which waits for the previous run's bytes to
 * clear. pacer_due and pacer_next_ns then measure from start_ns, and the caller adds each batch it
 * sends with pacer_count.
 */
#include "platform/host/serial/uart_line.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t PERIPHERAL_CLOCK_HZ = 60000000;  // APB2, which clocks USART1
constexpr uint16_t WORD_9_BITS = 0x1000;
constexpr uint16_t PARITY_EVEN = 0x0400;
constexpr uint16_t PARITY_ODD = 0x0600;
constexpr uint16_t HW_FLOW_RTS_CTS = 0x0300;
constexpr uint32_t AGREE_PERCENT = 2;

// Maps the stop-bits field to half bits: 0x1000 is 0.5, 0x2000 is 2, 0x3000 is 1.5; any other
// value, 0 included, is 1 stop bit.
uint8_t stop_halves_for(uint16_t stop_bits) {
  switch (stop_bits) {
    case 0x1000:
      return 1;
    case 0x2000:
      return 4;
    case 0x3000:
      return 3;
    default:
      return 2;
  }
}

// The 128-bit product keeps bytes times picoseconds from overflowing; dividing by 1000 gives ns,
// e.g. 3 bytes at 86,833,444 ps end 260,501 ns after start_ns.
uint64_t at_time(const LinePacer& pacer, uint64_t bytes) {
  // Rounded up, so that at this time pacer_due counts the byte as crossed.
  return pacer.start_ns + static_cast<uint64_t>((static_cast<unsigned __int128>(bytes) * pacer.byte_ps + 999) / 1000);
}

}  // namespace

uint32_t uart_divider_baud(uint32_t requested) {
  // 32-bit arithmetic throughout, as on the MCU; a division by zero yields 0
  // there (the divide trap is off).
  const uint32_t scaled = 25u * PERIPHERAL_CLOCK_HZ;
  // For 115200: 1,500,000,000 / 460,800 = 3255, mantissa 32, fraction 55 rounds to 9 sixteenths,
  // so BRR is 521 and the line runs at 115163 baud.
  const uint32_t integer_divider = requested == 0 ? 0 : scaled / (4u * requested);
  uint32_t reg = (integer_divider / 100) << 4;
  const uint32_t fraction = integer_divider - 100 * (reg >> 4);
  reg |= (((fraction * 16) + 50) / 100) & 0x0F;
  // For 300 baud the register value 200000 is cut to 16 bits, 3392, so the line runs at 17689
  // baud.
  const uint16_t brr = static_cast<uint16_t>(reg);
  // A mantissa of 0 means a divider below 1.
  if (brr < 16) return 0;
  return (PERIPHERAL_CLOCK_HZ + brr / 2) / brr;
}

UartFrame uart_frame_from_settings(const UartLineSettings& settings) {
  UartFrame frame;
  frame.baud = settings.baud_rate;
  frame.line_baud = uart_divider_baud(settings.baud_rate);
  frame.parity = settings.parity == PARITY_EVEN ? 'E' : settings.parity == PARITY_ODD ? 'O' : 'N';
  // The word holds the parity bit when there is one.
  const uint8_t word = settings.word_length == WORD_9_BITS ? 9 : 8;
  // A 9-bit word with parity carries 8 data bits, an 8-bit word with parity 7.
  frame.data_bits = static_cast<uint8_t>(frame.parity == 'N' ? word : word - 1);
  frame.stop_halves = stop_halves_for(settings.stop_bits);
  frame.hw_flow = settings.hw_flow_control == HW_FLOW_RTS_CTS;
  return frame;
}

UartFrame uart_reset_frame() {
  const UartLineSettings reset = {115200, 0x0000, 0x0000, 0x0000, 0x000C, 0x0000};
  return uart_frame_from_settings(reset);
}

uint32_t uart_frame_half_bits(const UartFrame& frame) {
  // 8N1 is 2 × (1 + 8) + 2 = 20 half bits, ten bit times.
  return 2u * (1u + frame.data_bits + (frame.parity == 'N' ? 0u : 1u)) + frame.stop_halves;
}

uint64_t uart_byte_ps(const UartFrame& frame) {
  if (frame.line_baud == 0) return 0;
  // Half a bit time in ps is 5e11 / baud; 8N1 at 115163 baud is about 86.8 µs per byte.
  return uart_frame_half_bits(frame) * 500000000000ull / frame.line_baud;
}

std::string uart_frame_text(const UartFrame& frame) {
  static const char* const STOP_TEXT[] = {"?", "0.5", "1", "1.5", "2"};
  // Index 0 and anything above 4, possible from an unpacked word, print as "?".
  const char* stop = frame.stop_halves <= 4 ? STOP_TEXT[frame.stop_halves] : "?";
  std::string text = std::to_string(frame.baud) + " " + std::to_string(frame.data_bits) + frame.parity + stop;
  if (frame.line_baud == 0) return text + " (UART stopped)";
  const uint64_t difference = frame.line_baud > frame.baud ? frame.line_baud - frame.baud : frame.baud - frame.line_baud;
  // At 115200 the divider's 115163 differs by 37, within 2 %, so nothing is added.
  if (difference * 100 > static_cast<uint64_t>(frame.baud) * AGREE_PERCENT) {
    text += " (" + std::to_string(frame.line_baud) + " baud on the line)";
  }
  return text;
}

bool uart_frames_agree(const UartFrame& a, const UartFrame& b) {
  if (a.line_baud == 0 || b.line_baud == 0) return false;
  if (a.data_bits != b.data_bits || a.parity != b.parity || a.stop_halves != b.stop_halves) return false;
  const uint64_t difference = a.line_baud > b.line_baud ? a.line_baud - b.line_baud : b.line_baud - a.line_baud;
  // The 2 % is measured against the lower of the two rates.
  return difference * 100 <= static_cast<uint64_t>(std::min(a.line_baud, b.line_baud)) * AGREE_PERCENT;
}

uint64_t uart_frame_pack(const UartFrame& frame) {
  // Bit 63 is set in every packed frame, so a packed frame is never the 0 that means no frame.
  return static_cast<uint64_t>(frame.baud) | static_cast<uint64_t>(frame.data_bits) << 32 |
         static_cast<uint64_t>(static_cast<uint8_t>(frame.parity)) << 40 |
         static_cast<uint64_t>(frame.stop_halves) << 48 | static_cast<uint64_t>(frame.hw_flow ? 1 : 0) << 56 |
         1ull << 63;
}

UartFrame uart_frame_unpack(uint64_t word) {
  UartFrame frame;
  frame.baud = static_cast<uint32_t>(word);
  // The line rate is not packed; it is recomputed from the set rate, as uart_frame_from_settings
  // does.
  frame.line_baud = uart_divider_baud(frame.baud);
  frame.data_bits = static_cast<uint8_t>(word >> 32);
  frame.parity = static_cast<char>(static_cast<uint8_t>(word >> 40));
  frame.stop_halves = static_cast<uint8_t>(word >> 48);
  frame.hw_flow = ((word >> 56) & 1) != 0;
  return frame;
}

void pacer_begin(LinePacer& pacer, uint64_t byte_ps, uint64_t now_ns) {
  // Taking the later of now and the line's free time keeps a new run from overlapping bytes of the
  // previous one still on the line.
  pacer.start_ns = std::max(now_ns, pacer_free_ns(pacer));
  pacer.sent = 0;
  pacer.byte_ps = byte_ps;
}

uint64_t pacer_due(const LinePacer& pacer, uint64_t now_ns) {
  if (pacer.byte_ps == 0 || now_ns <= pacer.start_ns) return 0;
  const uint64_t crossed =
      static_cast<uint64_t>(static_cast<unsigned __int128>(now_ns - pacer.start_ns) * 1000 / pacer.byte_ps);
  return crossed > pacer.sent ? crossed - pacer.sent : 0;
}

uint64_t pacer_next_ns(const LinePacer& pacer) { return at_time(pacer, pacer.sent + 1); }

uint64_t pacer_free_ns(const LinePacer& pacer) { return at_time(pacer, pacer.sent); }

void pacer_count(LinePacer& pacer, uint64_t bytes) { pacer.sent += bytes; }
