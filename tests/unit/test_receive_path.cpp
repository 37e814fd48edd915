// The receive path: header forms, raw output in data mode, one write per
// block; and AT+SFORM.
#include <cstring>

#include "net/data_mode.h"
#include "net/receive_path.h"
#include "unit/socket_fixture.h"

namespace {

// Fixture for the receive path, with helpers that set the AT+SFORM fields of the profile and
// capture what a single receive call prints.
class ReceivePathTest : public SocketTest {
 protected:
  // Copies exactly nine switch characters with no terminator, so the caller's string must hold at
  // least nine. The defaults are the characters '{', ',', '}', CR and LF, which the default-form
  // case shows in its output.
  static void set_form(const char* switches, uint8_t start = 0x7B, uint8_t delim = 0x2C,
                       uint8_t end = 0x7D, uint8_t cls1 = 0x0D, uint8_t cls2 = 0x0A) {
    std::memcpy(g_profile.sform_switches, switches, 9);
    g_profile.sform_start = start;
    g_profile.sform_delim = delim;
    g_profile.sform_end = end;
    g_profile.sform_cls1 = cls1;
    g_profile.sform_cls2 = cls2;
  }

  // Clears the fake UART output first, so the returned string holds only what this one call
  // printed. A null peer takes the address and port from the socket entry for the SCID.
  static std::string receive(const std::string& data, const NetIpAddress* peer = nullptr,
                             uint16_t port = 0, uint8_t scid = 0) {
    fake_uart_clear_output();
    QVS2w_RecvDataOut(scid, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                      peer, port);
    return output();
  }
};

// The bytes are start, delimiter, end, Cls1 and Cls2, in the order set_form takes them.
struct FormCase {
  const char* what;
  const char* switches;
  uint8_t bytes[5];
  const char* expected;
};

// By the cases, the switch positions are start, SCID, delimiter, address and port, length, end,
// Cls1 and Cls2. The delimiter switch governs every delimiter at once. With only the first three
// switches on, one delimiter still follows the SCID. The length of "hello" prints as 5.
const FormCase FORM_CASES[] = {
    {"default form", "111111111", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A},
     "{0,192.168.0.10,49152,5}hello\r\n"},
    {"bare data", "000000000", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A}, "hello"},
    {"start, SCID and one delimiter", "111000000", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A}, "{0,hello"},
    {"no delimiters", "110111111", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A},
     "{0192.168.0.10491525}hello\r\n"},
    {"trailer of Cls2 alone", "111111101", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A},
     "{0,192.168.0.10,49152,5}hello\n"},
    {"no trailer", "111111100", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A}, "{0,192.168.0.10,49152,5}hello"},
    {"brackets", "111111111", {0x5B, 0x2C, 0x5D, 0x0D, 0x0A}, "[0,192.168.0.10,49152,5]hello\r\n"},
    {"zero bytes add nothing", "111111111", {0x00, 0x00, 0x00, 0x00, 0x0A},
     "0192.168.0.10491525hello\n"},
    {"length and end only", "000001100", {0x7B, 0x2C, 0x7D, 0x0D, 0x0A}, "5}hello"},
};

// Each case rewrites all six form fields before receiving, so no case depends on the one before
// it.
TEST_F(ReceivePathTest, HeaderForms) {
  const NetIpAddress peer = {4, ip(192, 168, 0, 10)};
  for (const FormCase& c : FORM_CASES) {
    set_form(c.switches, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3], c.bytes[4]);
    EXPECT_EQ(receive("hello", &peer, 49152), c.expected) << c.what;
  }
}

TEST_F(ReceivePathTest, PeerComesFromTheEntryUnlessGiven) {
  claim_tcp(6, 0, ip(10, 1, 2, 3), 8080, 40000);
  EXPECT_EQ(receive("ab", nullptr, 0, 6), "{6,10.1.2.3,8080,2}ab\r\n");
  const NetIpAddress sender = {4, ip(10, 9, 9, 9)};
  EXPECT_EQ(receive("ab", &sender, 1, 6), "{6,10.9.9.9,1,2}ab\r\n");
  clear_all();
  // SCID 10 would print as "a".
  const NetIpAddress peer = {4, 0};
  EXPECT_EQ(receive("", &peer, 0, 10), "{a,0.0.0.0,0,0}\r\n");
}

// The data holds a NUL, braces, CRLF and 0xff, so equal output shows that no byte is framed or
// interpreted.
TEST_F(ReceivePathTest, DataModeWritesTheBytesUnchanged) {
  g_data_mode = 1;
  const std::string binary("\x00{1,2}\r\n\xff", 9);
  EXPECT_EQ(receive(binary), binary);
  g_data_mode = 0;
}

// Header, data and trailer must leave in exactly one transmit call, at each of the three sizes.
TEST_F(ReceivePathTest, EachBlockIsOneWrite) {
  const NetIpAddress peer = {4, ip(1, 2, 3, 4)};
  for (size_t size : {size_t(1), size_t(1460), size_t(4000)}) {
    const std::string data(size, 'z');
    const uint32_t before = fake_uart_transmit_calls();
    const std::string out = receive(data, &peer, 5);
    EXPECT_EQ(fake_uart_transmit_calls() - before, 1u) << size;
    EXPECT_EQ(out, "{0,1.2.3.4,5," + std::to_string(size) + "}" + data + "\r\n");
  }
}

// "<line>\r\n" contains no 'd'. Once every intact block is erased, a stray 'd' can only come from
// a block that was split by the printer thread.
TEST_F(ReceivePathTest, BlockIsNotSplitByOtherThreadsOutput) {
  const NetIpAddress peer = {4, ip(1, 2, 3, 4)};
  const std::string data(3000, 'd');
  std::thread printer([] {
    for (int i = 0; i < 200; ++i) QVConsole_Print("%s", "<line>\r\n");
  });
  for (int i = 0; i < 50; ++i) {
    QVS2w_RecvDataOut(0, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                      &peer, 5);
  }
  printer.join();
  const std::string block = "{0,1.2.3.4,5,3000}" + data + "\r\n";
  std::string rest = output();
  size_t blocks = 0;
  for (size_t at = rest.find(block); at != std::string::npos; at = rest.find(block)) {
    rest.erase(at, block.size());
    blocks++;
  }
  EXPECT_EQ(blocks, 50u);
  EXPECT_EQ(rest.find('d'), std::string::npos);
}

// The reply gives the nine switches and then each byte as two lowercase hex digits.
TEST_F(ReceivePathTest, SformQueryAndDefaults) {
  EXPECT_EQ(type("AT+SFORM=?\r"), "111111111,7b,2c,7d,0d,0a" + OK_REPLY);
}

struct SformCase {
  const char* args;
  StatusCode expected;
  const char* query;  // AT+SFORM=? afterwards
};

// Rejected input leaves the preset 01 to 05 bytes. Accepted input resets any byte it omits or
// leaves empty to its default rather than keeping the old one. "15b" keeps its low byte, 5b, and
// "0" becomes 00.
const SformCase SFORM_CASES[] = {
    {"11111111", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"1111111111", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"11111111x", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"111111111,0x5b", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"111111111,5b,,zz", ST_INVALID_INPUT, "101010101,01,02,03,04,05"},
    {"111111111", ST_OK, "111111111,7b,2c,7d,0d,0a"},
    {"111111111,5b,,5d", ST_OK, "111111111,5b,2c,5d,0d,0a"},
    {"000111000,15b,3a,,0,ff", ST_OK, "000111000,5b,3a,7d,00,ff"},
};

// The output is cleared before the query, so only the query's own text is compared.
TEST_F(ReceivePathTest, SformArguments) {
  for (const SformCase& c : SFORM_CASES) {
    set_form("101010101", 1, 2, 3, 4, 5);
    EXPECT_EQ(run(QVCmd_SFORM, c.args), c.expected) << c.args;
    fake_uart_clear_output();
    run(QVCmd_SFORM, "?");
    EXPECT_EQ(output(), c.query) << c.args;
  }
}

// The form set by the command is used for the very next block.
TEST_F(ReceivePathTest, NewFormAppliesToTheNextBlock) {
  const NetIpAddress peer = {4, ip(192, 168, 0, 10)};
  run(QVCmd_SFORM, "111111111,5b,,5d");
  EXPECT_EQ(receive("hi", &peer, 80), "[0,192.168.0.10,80,2]hi\r\n");
}

}  // namespace
