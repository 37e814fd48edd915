// The RFC 2217 access server's side of the Telnet negotiation: any bytes as
// a client's stream, decoded whole and again in pieces of every size, with
// the module's RTS and line errors changing between the pieces.
//
// What must hold: the split never changes the data or the answers; the
// data is never longer than what came; every answer is a well-formed Telnet
// command or a COM-PORT reply; the client's line settings are ones a UART
// can have; the answers stay in proportion to the input; and a request for
// what is already agreed gets no answer, so a negotiation settles.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/serial/rfc2217.h"

namespace {

constexpr uint8_t IAC = 255;
constexpr uint8_t SB = 250;
constexpr uint8_t SE = 240;
constexpr uint8_t NOP = 241;
constexpr uint8_t WILL = 251;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t COM_PORT = 44;
constexpr uint8_t SERVER_FIRST = 100;  // server replies: client command + 100
constexpr uint8_t SERVER_LAST = 112;
// Most answer bytes per input byte: a 6-byte SIGNATURE request is answered
// with 18 bytes, everything else with at most what it took.
constexpr size_t ANSWER_FACTOR = 3;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Decoded {
  std::vector<uint8_t> data;
  std::string out;
};

// Every byte the server sends here is protocol: option commands, NOPs and
// COM-PORT subnegotiations with their 0xFF doubled.
void check_answers(const std::string& out) {
  size_t i = 0;
  while (i < out.size()) {
    check(static_cast<uint8_t>(out[i]) == IAC && i + 1 < out.size());
    const auto verb = static_cast<uint8_t>(out[i + 1]);
    if (verb == NOP) {
      i += 2;
      continue;
    }
    if (verb >= WILL && verb <= DONT) {
      check(i + 2 < out.size());
      i += 3;
      continue;
    }
    check(verb == SB && i + 3 < out.size());
    check(static_cast<uint8_t>(out[i + 2]) == COM_PORT);
    const auto code = static_cast<uint8_t>(out[i + 3]);
    check(code >= SERVER_FIRST && code <= SERVER_LAST);
    i += 4;
    for (;;) {
      check(i + 1 < out.size());
      if (static_cast<uint8_t>(out[i]) != IAC) {
        ++i;
      } else if (static_cast<uint8_t>(out[i + 1]) == IAC) {
        i += 2;
      } else {
        check(static_cast<uint8_t>(out[i + 1]) == SE);
        i += 2;
        break;
      }
    }
  }
}

void check_frame(const ComPortServer& server) {
  UartFrame frame;
  if (!server.host_frame(frame)) return;
  check(frame.baud != 0 && frame.line_baud == frame.baud);
  check(frame.data_bits >= 5 && frame.data_bits <= 8);
  check(frame.parity == 'N' || frame.parity == 'O' || frame.parity == 'E' || frame.parity == 'M' ||
        frame.parity == 'S');
  check(frame.stop_halves >= 2 && frame.stop_halves <= 4);
}

// The input in pieces of 1 to 16 bytes, sizes drawn from the input itself.
Decoded in_pieces(const uint8_t* data, size_t size, bool module_events) {
  ComPortServer server;
  Decoded result;
  server.start(result.out);
  uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(size);
  size_t offset = 0;
  while (offset < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t piece = std::min<size_t>(size - offset, 1 + (state & 15));
    const size_t before = result.data.size();
    server.receive(data + offset, piece, result.data, result.out);
    check(result.data.size() - before <= piece);
    offset += piece;
    if (!module_events) continue;
    server.modem_lines((state & 0x100) != 0, result.out);
    if ((state & 0x600) == 0) server.line_state(static_cast<uint8_t>(state >> 11), result.out);
    bool asserted = false;
    server.take_rts_change(asserted);
    check(server.take_purge() <= 3);
    check_frame(server);
  }
  check_answers(result.out);
  return result;
}

// A request for what is already agreed is not answered: asked everything
// it supports again, the server stays silent. (Two sides that answered
// every request would keep a negotiation going for ever.) The first round
// ends whatever sequence the input left open; the second agrees.
void check_settled(ComPortServer& server) {
  static const uint8_t ASK_ALL[] = {IAC, DO, 0, IAC, WILL, 0, IAC, DO, 3, IAC, DO, COM_PORT, IAC, WILL, COM_PORT};
  std::vector<uint8_t> data;
  std::string answers;
  for (int round = 0; round < 2; ++round) server.receive(ASK_ALL, sizeof ASK_ALL, data, answers);
  data.clear();
  answers.clear();
  server.receive(ASK_ALL, sizeof ASK_ALL, data, answers);
  check(data.empty() && answers.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPortServer whole;
  Decoded at_once;
  whole.start(at_once.out);
  whole.receive(data, size, at_once.data, at_once.out);
  check(at_once.data.size() <= size);
  check_answers(at_once.out);
  check_frame(whole);

  const Decoded split = in_pieces(data, size, false);
  check(split.data == at_once.data);
  check(split.out == at_once.out);

  ComPortServer opened;
  std::string opening;
  opened.start(opening);
  check(at_once.out.size() <= opening.size() + ANSWER_FACTOR * size);

  in_pieces(data, size, true);
  check_settled(whole);
  return 0;
}
