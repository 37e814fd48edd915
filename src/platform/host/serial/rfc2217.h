// The access-server side of the Telnet COM-PORT-OPTION (RFC 2217): the
// host's line settings and modem lines travel in subnegotiations beside
// the serial data, in which the byte 0xFF is doubled. Pure protocol: the
// endpoint moves the bytes. The same framing without the COM port option
// serves the plain telnet endpoints (",telnet"), as server or as client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/serial/uart_line.h"

// What this side is: an RFC 2217 access server, or a plain telnet server
// (it echoes: the module does) or client (the far side may echo).
enum class TelnetRole { COM_PORT, SERVER, CLIENT };

class ComPortServer {
 public:
  explicit ComPortServer(TelnetRole role = TelnetRole::COM_PORT) : role_(role) {}

  // The opening requests: binary both ways and suppress-go-ahead, and echo
  // for a plain server; a client waits for the server's.
  void start(std::string& out);

  // Decodes bytes from the client: serial data is appended to data,
  // answers and notifications to out. Sequences may be split across calls.
  void receive(const uint8_t* in, size_t length, std::vector<uint8_t>& data, std::string& out);

  // Serial data towards the client, with 0xFF doubled.
  static void escape(const uint8_t* data, size_t length, std::string& out);
  // A Telnet NOP, which a client ignores.
  static void no_operation(std::string& out);

  // The module's RTS (the client's CTS): a modem-state notification when it
  // changed, or the first time.
  void modem_lines(bool module_rts_high, std::string& out);
  // Line errors the client's UART would flag (LINESTATE bits).
  void line_state(uint8_t state, std::string& out);

  // The client's line settings once it has set its rate; assumed supplies
  // nothing else.
  bool host_frame(UartFrame& frame) const;
  // The client's RTS (the module's CTS); true when it changed since the last call.
  bool take_rts_change(bool& asserted);
  // PURGE-DATA requests since the last call: bit 0 the server's receive
  // buffer (module to client), bit 1 its transmit buffer (client to module).
  uint8_t take_purge();
  // The client asked the server to stop sending data (FLOWCONTROL-SUSPEND).
  bool suspended() const { return suspended_; }
  // The client has purged the client-to-module direction once: the last
  // step of a client that opens a port (pyserial), after it has set the line
  // up and emptied what it had received.
  bool opened() const { return opened_; }

 private:
  enum class State { DATA, IAC, OPTION, SUB, SUB_IAC };
  bool supported(bool ours, uint8_t code) const;
  void option(uint8_t verb, uint8_t code, std::string& out);
  void subnegotiation(std::string& out);
  void com_port(uint8_t command, const uint8_t* value, size_t length, std::string& out);
  void control(uint8_t value, std::string& out);
  void reply(uint8_t command, const uint8_t* value, size_t length, std::string& out);

  TelnetRole role_;
  State state_ = State::DATA;
  bool after_cr_ = false;     // the last data byte was CR (NVT's CR NUL)
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  bool agreed_[2][256] = {};  // [0] what we do (WILL), [1] what they do (DO)
  bool rate_known_ = false;
  UartFrame frame_;           // the client's settings
  uint8_t flow_ = 1;          // SET-CONTROL: 1 none, 2 XON/XOFF, 3 hardware
  bool rts_ = true, dtr_ = true, brk_ = false;
  bool rts_changed_ = false;
  uint8_t purge_ = 0;
  bool suspended_ = false;
  bool opened_ = false;
  int modem_sent_ = -1;       // the last modem state sent, -1 none
  uint8_t modem_mask_ = 0xFF;
  uint8_t line_mask_ = 0xFF;
  bool module_rts_high_ = false;
};
