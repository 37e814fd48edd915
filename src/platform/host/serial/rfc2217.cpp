/*
 * Implements the server side of a Telnet connection that carries a serial line, with the COM-PORT
 * option for the access-server role. receive feeds each byte through a state machine whose state
 * persists between calls. Option requests update the per-direction flags in agreed_. COM-PORT
 * subnegotiations are collected in sub_ and routed through subnegotiation and com_port, which
 * update the client's frame, control lines and purge bits and answer through reply. modem_lines
 * and line_state send notifications only once the COM-PORT option is agreed in either direction,
 * and the take_ methods hand pending changes to the endpoint and clear them.
 */
#include "platform/host/serial/rfc2217.h"

namespace {

constexpr uint8_t IAC = 255;
constexpr uint8_t DONT = 254;
constexpr uint8_t DO = 253;
constexpr uint8_t WONT = 252;
constexpr uint8_t WILL = 251;
constexpr uint8_t SB = 250;
constexpr uint8_t NOP = 241;
constexpr uint8_t SE = 240;

constexpr uint8_t OPTION_BINARY = 0;
constexpr uint8_t OPTION_ECHO = 1;
constexpr uint8_t OPTION_SGA = 3;
constexpr uint8_t OPTION_COM_PORT = 44;

// Client commands; the server answers with the same number plus 100.
constexpr uint8_t SIGNATURE = 0;
constexpr uint8_t SET_BAUDRATE = 1;
constexpr uint8_t SET_DATASIZE = 2;
constexpr uint8_t SET_PARITY = 3;
constexpr uint8_t SET_STOPSIZE = 4;
constexpr uint8_t SET_CONTROL = 5;
constexpr uint8_t NOTIFY_LINESTATE = 6;
constexpr uint8_t NOTIFY_MODEMSTATE = 7;
constexpr uint8_t FLOWCONTROL_SUSPEND = 8;
constexpr uint8_t FLOWCONTROL_RESUME = 9;
constexpr uint8_t SET_LINESTATE_MASK = 10;
constexpr uint8_t SET_MODEMSTATE_MASK = 11;
constexpr uint8_t PURGE_DATA = 12;
// reply adds this to the command, so an answer to SET_BAUDRATE (1) goes out as 101.
constexpr uint8_t SERVER_OFFSET = 100;

constexpr uint8_t MODEM_CTS = 0x10;
constexpr uint8_t MODEM_DELTA_CTS = 0x01;
constexpr uint8_t LINE_TRANSMITTER_IDLE = 0x60;  // shift and holding registers empty
// Subnegotiation bytes beyond this are dropped, while the parser still waits for IAC SE.
constexpr size_t SUB_MAX = 64;

constexpr const char* SIGNATURE_TEXT = "tarko310-sim";
// Index 0 is a placeholder so that a protocol code is the array index; the lookups start at 1.
constexpr char PARITY_BY_CODE[] = {0, 'N', 'O', 'E', 'M', 'S'};
// In halves of a bit: code 1 is 2 halves, code 2 is 4 and code 3 is 3.
constexpr uint8_t STOP_HALVES_BY_CODE[] = {0, 2, 4, 3};

void command(uint8_t verb, uint8_t code, std::string& out) {
  out += static_cast<char>(IAC);
  out += static_cast<char>(verb);
  out += static_cast<char>(code);
}

// Reverse lookup of the answer code; a letter not in the table answers as code 1.
uint8_t parity_code(char parity) {
  for (uint8_t code = 1; code < sizeof PARITY_BY_CODE; ++code) {
    if (PARITY_BY_CODE[code] == parity) return code;
  }
  return 1;
}

uint8_t stop_code(uint8_t halves) {
  for (uint8_t code = 1; code < sizeof STOP_HALVES_BY_CODE; ++code) {
    if (STOP_HALVES_BY_CODE[code] == halves) return code;
  }
  return 1;
}

}  // namespace

// Options this side agrees to: ours (WILL) or the far side's (DO).
bool ComPortServer::supported(bool ours, uint8_t code) const {
  switch (code) {
    case OPTION_BINARY:
    case OPTION_SGA:
      return true;
    case OPTION_COM_PORT:
      return role_ == TelnetRole::COM_PORT;
    case OPTION_ECHO:
      // The module echoes what it is sent: a plain server says so, and a
      // telnet client then leaves the echo to it.
      return ours ? role_ == TelnetRole::SERVER : role_ == TelnetRole::CLIENT;
    default:
      return false;
  }
}

// Options offered here are marked agreed at once, so the far side's DO or WILL for them draws no
// second answer from option. COM-PORT itself is not offered; the client has to request it.
void ComPortServer::start(std::string& out) {
  if (role_ == TelnetRole::CLIENT) return;
  if (role_ == TelnetRole::SERVER) {
    command(WILL, OPTION_ECHO, out);
    agreed_[0][OPTION_ECHO] = true;
  }
  command(WILL, OPTION_BINARY, out);
  command(DO, OPTION_BINARY, out);
  command(WILL, OPTION_SGA, out);
  agreed_[0][OPTION_BINARY] = true;
  agreed_[1][OPTION_BINARY] = true;
  agreed_[0][OPTION_SGA] = true;
}

void ComPortServer::escape(const uint8_t* data, size_t length, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    out += static_cast<char>(data[i]);
    if (data[i] == IAC) out += static_cast<char>(IAC);
  }
}

void ComPortServer::no_operation(std::string& out) {
  out += static_cast<char>(IAC);
  out += static_cast<char>(NOP);
}

// Every byte advances state_ by one step, so an IAC that ends one chunk is finished by the next
// call.
void ComPortServer::receive(const uint8_t* in, size_t length, std::vector<uint8_t>& data, std::string& out) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = in[i];
    switch (state_) {
      case State::DATA:
        if (byte == IAC) {
          state_ = State::IAC;
          // A command between CR and NUL breaks the pair, so a following NUL is kept as data.
          after_cr_ = false;
          break;
        }
        // Outside binary mode a CR travels as CR NUL: the NUL is framing.
        if (!(byte == 0 && after_cr_ && !agreed_[1][OPTION_BINARY])) data.push_back(byte);
        after_cr_ = byte == '\r';
        break;
      case State::IAC:
        state_ = State::DATA;
        // IAC IAC is a single 0xFF data byte.
        if (byte == IAC) {
          data.push_back(IAC);
        } else if (byte >= WILL && byte <= DONT) {
          verb_ = byte;
          state_ = State::OPTION;
        } else if (byte == SB) {
          sub_.clear();
          state_ = State::SUB;
        }
        break;  // other commands (NOP, break, ...) carry nothing here
      case State::OPTION:
        option(verb_, byte, out);
        state_ = State::DATA;
        break;
      case State::SUB:
        if (byte == IAC) {
          state_ = State::SUB_IAC;
        } else if (sub_.size() < SUB_MAX) {
          sub_.push_back(byte);
        }
        break;
      case State::SUB_IAC:
        if (byte == SE) {
          subnegotiation(out);
          state_ = State::DATA;
        } else if (byte == IAC) {
          // A doubled IAC inside a subnegotiation is one 0xFF of its value.
          if (sub_.size() < SUB_MAX) sub_.push_back(IAC);
          state_ = State::SUB;
        } else {
          state_ = State::DATA;  // a broken subnegotiation is dropped
        }
        break;
    }
  }
}

// Answers only what changes an option's state, so the two sides never
// loop on each other's answers.
void ComPortServer::option(uint8_t verb, uint8_t code, std::string& out) {
  // DO and DONT ask about this side's option (row 0), WILL and WONT about the far side's (row 1).
  // For example, DO ECHO to a plain server finds row 0 already set by start and is not answered
  // again.
  const bool ours = verb == DO || verb == DONT;  // about what this side does
  bool& agreed = agreed_[ours ? 0 : 1][code];
  const bool wanted = verb == DO || verb == WILL;
  if (wanted && supported(ours, code)) {
    if (!agreed) command(ours ? WILL : DO, code, out);
    agreed = true;
  } else if (wanted) {
    command(ours ? WONT : DONT, code, out);
  } else if (agreed) {
    agreed = false;
    command(ours ? WONT : DONT, code, out);
  }
}

void ComPortServer::subnegotiation(std::string& out) {
  // sub_[0] is the option and sub_[1] the command; a shorter or foreign subnegotiation is ignored.
  if (sub_.size() < 2 || sub_[0] != OPTION_COM_PORT) return;
  com_port(sub_[1], sub_.data() + 2, sub_.size() - 2, out);
}

void ComPortServer::reply(uint8_t code, const uint8_t* value, size_t length, std::string& out) {
  out += static_cast<char>(IAC);
  out += static_cast<char>(SB);
  out += static_cast<char>(OPTION_COM_PORT);
  out += static_cast<char>(code + SERVER_OFFSET);
  escape(value, length, out);
  out += static_cast<char>(IAC);
  out += static_cast<char>(SE);
}

void ComPortServer::com_port(uint8_t code, const uint8_t* value, size_t length, std::string& out) {
  // An empty value reads as 0, which the setters below reject, so it works as a query for the
  // current setting.
  const uint8_t first = length > 0 ? value[0] : 0;
  uint8_t answer = first;
  switch (code) {
    case SIGNATURE:
      reply(code, reinterpret_cast<const uint8_t*>(SIGNATURE_TEXT), std::char_traits<char>::length(SIGNATURE_TEXT),
            out);
      return;
    case SET_BAUDRATE: {
      // Big-endian: bytes 00 01 C2 00 give 115200. A rate of 0 changes nothing and is answered
      // with the current rate.
      if (length < 4) return;
      const uint32_t baud = static_cast<uint32_t>(value[0]) << 24 | static_cast<uint32_t>(value[1]) << 16 |
                            static_cast<uint32_t>(value[2]) << 8 | value[3];
      if (baud != 0) {
        frame_.baud = frame_.line_baud = baud;
        rate_known_ = true;
      }
      const uint8_t rate[4] = {static_cast<uint8_t>(frame_.baud >> 24), static_cast<uint8_t>(frame_.baud >> 16),
                               static_cast<uint8_t>(frame_.baud >> 8), static_cast<uint8_t>(frame_.baud)};
      reply(code, rate, sizeof rate, out);
      return;
    }
    case SET_DATASIZE:
      if (first >= 5 && first <= 8) frame_.data_bits = first;
      answer = frame_.data_bits;
      break;
    case SET_PARITY:
      if (first >= 1 && first < sizeof PARITY_BY_CODE) frame_.parity = PARITY_BY_CODE[first];
      answer = parity_code(frame_.parity);
      break;
    case SET_STOPSIZE:
      if (first >= 1 && first < sizeof STOP_HALVES_BY_CODE) frame_.stop_halves = STOP_HALVES_BY_CODE[first];
      answer = stop_code(frame_.stop_halves);
      break;
    case SET_CONTROL:
      control(first, out);
      return;
    case NOTIFY_LINESTATE:
      // The line state always reports the transmitter as idle, filtered by the client's mask.
      answer = LINE_TRANSMITTER_IDLE & line_mask_;
      break;
    case NOTIFY_MODEMSTATE:
      // With nothing recorded as sent, modem_lines cannot skip the report and leaves out the delta
      // bit.
      modem_sent_ = -1;  // a poll: send the state now
      modem_lines(module_rts_high_, out);
      return;
    case FLOWCONTROL_SUSPEND:
    case FLOWCONTROL_RESUME:
      suspended_ = code == FLOWCONTROL_SUSPEND;
      return;
    case SET_LINESTATE_MASK:
      line_mask_ = first;
      break;
    case SET_MODEMSTATE_MASK:
      modem_mask_ = first;
      break;
    case PURGE_DATA:
      // 1, 2 or 3 only, with bit 0 for receive and bit 1 for transmit; the bits collect until
      // take_purge.
      if (first < 1 || first > 3) return;
      purge_ |= first;
      // Only a purge that includes the transmit direction marks the port as opened.
      if ((first & 2) != 0) opened_ = true;
      break;
    default:
      return;
  }
  reply(code, &answer, 1, out);
}

void ComPortServer::control(uint8_t value, std::string& out) {
  uint8_t answer = value;
  switch (value) {
    // Odd queries return the current state as the matching set code, for example 4 answers 5 when
    // break is on and 6 when off.
    case 0:  // query: the outbound flow control
      answer = flow_;
      break;
    case 1:
    case 2:
    case 3:
      flow_ = value;
      break;
    case 4:
      answer = brk_ ? 5 : 6;
      break;
    case 5:
    case 6:
      brk_ = value == 5;
      break;
    case 7:
      answer = dtr_ ? 8 : 9;
      break;
    case 8:
    case 9:
      dtr_ = value == 8;
      break;
    case 10:
      answer = rts_ ? 11 : 12;
      break;
    case 11:
    case 12:
      // Only a real change is flagged, so repeating the same RTS setting reports nothing through
      // take_rts_change.
      if (rts_ != (value == 11)) rts_changed_ = true;
      rts_ = value == 11;
      break;
    case 13:  // query: the inbound flow control, which follows the outbound
      // Maps 1, 2 or 3 to 14, 15 or 16, the inbound codes that match the outbound setting.
      answer = static_cast<uint8_t>(flow_ + 13);
      break;
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
      // Inbound flow settings are echoed back without being stored.
      break;
    // Unknown values get no reply.
    default:
      return;
  }
  reply(SET_CONTROL, &answer, 1, out);
}

void ComPortServer::modem_lines(bool module_rts_high, std::string& out) {
  // Before COM-PORT is agreed, nothing is sent and the RTS level is not even stored.
  if (!agreed_[0][OPTION_COM_PORT] && !agreed_[1][OPTION_COM_PORT]) return;
  module_rts_high_ = module_rts_high;
  // The module's RTS low ("send") is the client's CTS asserted.
  const uint8_t lines = module_rts_high ? 0 : MODEM_CTS;
  if (modem_sent_ == lines) return;
  uint8_t state = lines;
  if (modem_sent_ >= 0 && ((modem_sent_ ^ lines) & MODEM_CTS) != 0) state |= MODEM_DELTA_CTS;
  modem_sent_ = lines;
  // The mask applies after modem_sent_ is recorded, so a masked-out change still counts as sent.
  state &= modem_mask_;
  reply(NOTIFY_MODEMSTATE, &state, 1, out);
}

void ComPortServer::line_state(uint8_t state, std::string& out) {
  if (!agreed_[0][OPTION_COM_PORT] && !agreed_[1][OPTION_COM_PORT]) return;
  const uint8_t masked = state & line_mask_;
  // When masking leaves nothing set, no notification goes out.
  if (masked != 0) reply(NOTIFY_LINESTATE, &masked, 1, out);
}

bool ComPortServer::host_frame(UartFrame& frame) const {
  // The frame stays unknown until the client sets a nonzero rate.
  if (!rate_known_) return false;
  frame = frame_;
  return true;
}

bool ComPortServer::take_rts_change(bool& asserted) {
  asserted = rts_;
  const bool changed = rts_changed_;
  rts_changed_ = false;
  return changed;
}

uint8_t ComPortServer::take_purge() {
  const uint8_t purge = purge_;
  purge_ = 0;
  return purge;
}
