#include "platform/host/serial/uart_resample.h"

#include <cmath>

namespace {

uint32_t parity_bits(const UartFrame& frame) { return frame.parity == 'N' ? 0 : 1; }

// One sent frame: its level at a time measured in sent bit times from the
// falling edge of its start bit; high before it and after its last bit.
struct SentFrame {
  uint8_t byte;
  const UartFrame& frame;

  int bit(uint32_t index) const {
    if (index == 0) return 0;  // start bit
    if (index <= frame.data_bits) return index - 1 < 8 ? (byte >> (index - 1)) & 1 : 0;
    if (index == frame.data_bits + 1u && parity_bits(frame) != 0) {
      const int ones = __builtin_popcount(byte & ((1u << frame.data_bits) - 1u));
      return frame.parity == 'E' ? ones & 1 : (ones & 1) ^ 1;
    }
    return 1;  // stop bits and the idle line
  }

  int level(double time) const {
    if (time < 0) return 1;
    return bit(static_cast<uint32_t>(std::floor(time)));
  }

  // Bit boundaries: the frame's start bit, data bits and parity bit.
  uint32_t last_boundary() const { return frame.data_bits + parity_bits(frame); }
};

}  // namespace

void uart_resample(const uint8_t* data, size_t length, const UartFrame& sender, const UartFrame& receiver,
                   std::vector<uint8_t>& out) {
  if (sender.line_baud == 0 || receiver.line_baud == 0) return;  // a stopped UART sends or takes nothing
  // The receiver's bit time in sent bit times.
  const double ratio = static_cast<double>(sender.line_baud) / receiver.line_baud;
  const uint32_t received_bits = receiver.data_bits;
  for (size_t i = 0; i < length; ++i) {
    const SentFrame sent{data[i], sender};
    uint32_t edge = 0;  // a falling edge lies on a bit boundary of the sent frame
    while (edge <= sent.last_boundary()) {
      if (sent.bit(edge) != 0 || (edge > 0 && sent.bit(edge - 1) == 0)) {
        ++edge;  // no falling edge here
        continue;
      }
      const double start_sample = edge + 0.5 * ratio;
      if (sent.level(start_sample) != 0) {
        ++edge;  // false start
        continue;
      }
      uint32_t value = 0;
      for (uint32_t bit = 0; bit < received_bits; ++bit) {
        value |= static_cast<uint32_t>(sent.level(edge + (1.5 + bit) * ratio)) << bit;
      }
      out.push_back(static_cast<uint8_t>(value));
      // The next edge is looked for after the stop bit's sample.
      const double stop_sample = edge + (1.5 + received_bits + parity_bits(receiver)) * ratio;
      edge = static_cast<uint32_t>(std::floor(stop_sample)) + 1;
    }
  }
}
