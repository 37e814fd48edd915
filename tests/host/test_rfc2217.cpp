// Tests of the RFC 2217 access-server protocol: option negotiation, the
// COM port subnegotiations, modem lines and 0xFF escaping; and of the same
// framing as a plain telnet server or client (",telnet").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/serial/rfc2217.h"

namespace {

constexpr char IAC = '\xFF';
constexpr char SB = '\xFA';
constexpr char SE = '\xF0';
constexpr char WILL = '\xFB';
constexpr char WONT = '\xFC';
constexpr char DO = '\xFD';
constexpr char COM = 44;

std::string sub(char code, const std::string& value) {
  return std::string{IAC, SB, COM, code} + value + std::string{IAC, SE};
}

struct Exchange {
  std::vector<uint8_t> data;
  std::string out;
};

Exchange feed(ComPortServer& server, const std::string& bytes) {
  Exchange result;
  server.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), result.data, result.out);
  return result;
}

// A server after pyserial's opening: it asks for the COM port option.
ComPortServer negotiated() {
  ComPortServer server;
  std::string greeting;
  server.start(greeting);
  feed(server, std::string{IAC, WILL, COM, IAC, DO, COM});
  return server;
}

TEST(ComPortServer, AgreesToTheComPortOptionAndRefusesEcho) {
  ComPortServer server;
  std::string greeting;
  server.start(greeting);
  EXPECT_EQ(greeting, (std::string{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3}));
  Exchange first = feed(server, std::string{IAC, WILL, COM, IAC, DO, COM, IAC, DO, 1});
  EXPECT_EQ(first.out, (std::string{IAC, DO, COM, IAC, WILL, COM, IAC, WONT, 1}));
  // Confirmations of what is agreed are not answered again.
  Exchange again = feed(server, std::string{IAC, WILL, COM, IAC, DO, 0, IAC, WILL, 0});
  EXPECT_EQ(again.out, "");
}

TEST(ComPortServer, LineSettingsAreTakenAndEchoed) {
  ComPortServer server = negotiated();
  UartFrame frame;
  EXPECT_FALSE(server.host_frame(frame));  // nothing known before a rate is set
  Exchange set = feed(server, sub(1, std::string{0, 0, 0x25, char(0x80)}) + sub(2, {7}) + sub(3, {3}) +
                                  sub(4, {2}));
  EXPECT_EQ(set.out, sub(101, std::string{0, 0, 0x25, char(0x80)}) + sub(102, {7}) + sub(103, {3}) + sub(104, {2}));
  ASSERT_TRUE(server.host_frame(frame));
  EXPECT_EQ(uart_frame_text(frame), "9600 7E2");
  // Value 0 asks for the current setting.
  EXPECT_EQ(feed(server, sub(3, {0})).out, sub(103, {3}));
  EXPECT_EQ(feed(server, sub(1, std::string(4, '\0'))).out, sub(101, std::string{0, 0, 0x25, char(0x80)}));
}

TEST(ComPortServer, ControlSetsAndAnswersRtsDtrAndFlow) {
  ComPortServer server = negotiated();
  bool asserted = false;
  EXPECT_FALSE(server.take_rts_change(asserted));
  EXPECT_EQ(feed(server, sub(5, {12})).out, sub(105, {12}));  // RTS off
  EXPECT_TRUE(server.take_rts_change(asserted));
  EXPECT_FALSE(asserted);
  EXPECT_FALSE(server.take_rts_change(asserted));
  EXPECT_EQ(feed(server, sub(5, {10})).out, sub(105, {12}));  // query
  EXPECT_EQ(feed(server, sub(5, {3})).out, sub(105, {3}));    // hardware flow control
  EXPECT_EQ(feed(server, sub(5, {0})).out, sub(105, {3}));
  EXPECT_EQ(feed(server, sub(5, {9})).out, sub(105, {9}));    // DTR off
  EXPECT_EQ(feed(server, sub(5, {7})).out, sub(105, {9}));
}

TEST(ComPortServer, ModemStateFollowsTheModulesRts) {
  ComPortServer server = negotiated();
  std::string out;
  server.modem_lines(false, out);
  EXPECT_EQ(out, sub(107, {0x10}));  // RTS low: the client's CTS asserted
  out.clear();
  server.modem_lines(false, out);
  EXPECT_EQ(out, "");  // unchanged: nothing sent
  server.modem_lines(true, out);
  EXPECT_EQ(out, sub(107, {0x01}));  // CTS dropped, with its delta bit
  EXPECT_EQ(feed(server, sub(7, "")).out, sub(107, {0x00}));  // a poll
  EXPECT_EQ(feed(server, sub(11, {0x00})).out, sub(111, {0x00}));
  out.clear();
  server.modem_lines(false, out);
  EXPECT_EQ(out, sub(107, {0x00}));  // masked
}

TEST(ComPortServer, PurgeAndSuspendAreRecorded) {
  ComPortServer server = negotiated();
  EXPECT_EQ(feed(server, sub(12, {3})).out, sub(112, {3}));
  EXPECT_EQ(server.take_purge(), 3);
  EXPECT_EQ(server.take_purge(), 0);
  feed(server, sub(8, ""));
  EXPECT_TRUE(server.suspended());
  feed(server, sub(9, ""));
  EXPECT_FALSE(server.suspended());
}

TEST(ComPortServer, DataKeepsEveryByteValueEvenSplitAnywhere) {
  std::vector<uint8_t> all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<uint8_t>(value));
  std::string escaped;
  ComPortServer::escape(all.data(), all.size(), escaped);
  EXPECT_EQ(escaped.size(), 257u);
  // Data with a subnegotiation in between, fed in every split.
  const std::string stream = escaped.substr(0, 100) + sub(5, {10}) + escaped.substr(100);
  for (size_t split = 0; split <= stream.size(); ++split) {
    ComPortServer server = negotiated();
    Exchange head = feed(server, stream.substr(0, split));
    Exchange tail = feed(server, stream.substr(split));
    head.data.insert(head.data.end(), tail.data.begin(), tail.data.end());
    ASSERT_EQ(head.data, all) << "split at " << split;
    EXPECT_EQ(head.out + tail.out, sub(105, {11}));
  }
}

// Plain telnet: what each side offers, answers to a peer's own opening and
// the data left over, with every malformed sequence dropped.
struct TelnetCase {
  const char* name;
  TelnetRole role;
  std::string greeting;  // what this side sends first
  std::string in;        // the peer's bytes
  std::string out;       // this side's answers
  std::string data;      // what reaches the firmware
};

TEST(TelnetFraming, PlainServerAndClientNegotiateAndPassOnlyData) {
  constexpr char DONT = '\xFE';
  constexpr char NOP = '\xF1';
  constexpr char ECHO = 1, BINARY = 0, SGA = 3, STATUS = 5, TTYPE = 24, NAWS = 31, LINEMODE = 34;
  const std::string server_greeting{IAC, WILL, ECHO, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA};
  const std::string naws{IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE};
  const TelnetCase cases[] = {
      // A telnet program's opening: what we offered is confirmed without
      // an answer, its own offers are refused, its window size is dropped.
      {"telnet client", TelnetRole::SERVER, server_greeting,
       std::string{IAC, DO, ECHO, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, TTYPE, IAC, WILL,
                   NAWS, IAC, DO, STATUS} +
           naws + "AT" + std::string{IAC, IAC} + "\r",
       std::string{IAC, DONT, TTYPE, IAC, DONT, NAWS, IAC, WONT, STATUS}, std::string("AT\xFF\r")},
      // An emulator's telnet server (QEMU's opening): it echoes, we do not.
      {"emulator server", TelnetRole::CLIENT, "",
       std::string{IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, ECHO} + "AT\r",
       std::string{IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WONT, ECHO}, "AT\r"},
      // Malformed: a command byte that is none, a subnegotiation that ends
      // in IAC and a stray byte, a NOP, a LINEMODE request.
      {"malformed", TelnetRole::SERVER, server_greeting,
       std::string{'A', IAC, 0x01, 'B', IAC, SB, TTYPE, 'x', IAC, 'Q', 'C', IAC, NOP, 'D', IAC, DO, LINEMODE},
       std::string{IAC, WONT, LINEMODE}, "ABCD"},
      // Outside binary mode a CR comes as CR NUL; in binary NUL is data.
      {"CR NUL", TelnetRole::CLIENT, "", std::string("AT\r\0AT\r", 7), "", "AT\rAT\r"},
      {"binary NUL", TelnetRole::SERVER, server_greeting, std::string("\r\0", 2), "", std::string("\r\0", 2)},
  };
  for (const TelnetCase& c : cases) {
    // Byte by byte and whole: sequences split anywhere give the same.
    for (bool byte_by_byte : {false, true}) {
      ComPortServer side(c.role);
      std::string greeting;
      side.start(greeting);
      EXPECT_EQ(greeting, c.greeting) << c.name;
      Exchange all;
      for (size_t i = 0; i < c.in.size(); i += byte_by_byte ? 1 : c.in.size()) {
        Exchange part = feed(side, c.in.substr(i, byte_by_byte ? 1 : std::string::npos));
        all.data.insert(all.data.end(), part.data.begin(), part.data.end());
        all.out += part.out;
      }
      EXPECT_EQ(all.out, c.out) << c.name;
      EXPECT_EQ(std::string(all.data.begin(), all.data.end()), c.data) << c.name;
    }
  }
}

}  // namespace
