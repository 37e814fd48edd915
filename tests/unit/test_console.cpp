// Console routines: level filtering, the 255-character cut, whole-message
// output, and AT+MMSG / AT+MECHO through the reader.
#include <string>
#include <thread>
#include <vector>

#include "at_fixture.h"

namespace {

// One row of the level table: the message level to set and, for each of the four print routines,
// whether its output appears at that level.
struct LevelCase {
  uint8_t level;
  bool print, status, trace, log;
};

class ConsoleLevelTest : public AtTest, public ::testing::WithParamInterface<LevelCase> {};

// Clears the fake UART, runs one printf-style routine with a fixed argument and returns what
// reached the output, so a suppressed routine yields an empty string.
std::string printed(void (*print)(const char*, ...) ) {
  fake_uart_clear_output();
  print("<%d>", 7);
  return fake_uart_output();
}

TEST_P(ConsoleLevelTest, EachRoutineShowsFromItsLevel) {
  const LevelCase& c = GetParam();
  g_profile.msg_level = c.level;
  EXPECT_EQ(printed(QVConsole_Print), c.print ? "<7>" : "");
  EXPECT_EQ(printed(QVConsole_PrintStatus), c.status ? "<7>" : "");
  EXPECT_EQ(printed(QVConsole_Trace), c.trace ? "<7>" : "");
  // Log alone ends its message with CR LF; the other three print the text exactly as formatted.
  EXPECT_EQ(printed(QVConsole_Log), c.log ? "<7>\r\n" : "");
}

// Print appears from level 1, PrintStatus from 2, Trace and Log from 3; level 0 silences all four,
// and 200 behaves like 3.
INSTANTIATE_TEST_SUITE_P(Levels, ConsoleLevelTest,
                         ::testing::Values(LevelCase{0, false, false, false, false},
                                           LevelCase{1, true, false, false, false},
                                           LevelCase{2, true, true, false, false},
                                           LevelCase{3, true, true, true, true},
                                           LevelCase{200, true, true, true, true}));

// Text past 255 characters is cut to 255 before output; Log adds its CR LF after the cut, and a
// message of exactly 255 comes out whole.
TEST_F(AtTest, LongMessageIsCutAt255Characters) {
  g_profile.msg_level = 3;
  const std::string long_text(300, 'm');
  fake_uart_clear_output();
  QVConsole_Print("%s", long_text.c_str());
  EXPECT_EQ(output(), std::string(255, 'm'));
  fake_uart_clear_output();
  QVConsole_Log("%s", long_text.c_str());
  EXPECT_EQ(output(), std::string(255, 'm') + "\r\n");
  fake_uart_clear_output();
  QVConsole_Print("%s", std::string(255, 'k').c_str());
  EXPECT_EQ(output(), std::string(255, 'k'));
}

TEST_F(AtTest, FormatsTheUsualConversions) {
  fake_uart_clear_output();
  QVConsole_Print("%d|%u|%x|%02X|%s|%c|%-15s|%3lu", -5, 7u, 0xabu, 0x5u, "s", 'c', "AT+WJOIN", 42ul);
  EXPECT_EQ(output(), "-5|7|ab|05|s|c|AT+WJOIN       | 42");
}

// Clearing the output does not reset the transmit-call counter, so it counts up across the three
// calls: each formatted message, block write and single character reaches the UART in one
// transmit, in call order.
TEST_F(AtTest, FormattedMessageIsOneOutputWrite) {
  fake_uart_clear_output();
  QVConsole_Print("%s\r\n", std::string(100, 'w').c_str());
  EXPECT_EQ(fake_uart_transmit_calls(), 1u);
  const std::string block(200, 'b');
  QVConsole_Write(block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(fake_uart_transmit_calls(), 2u);
  QVConsole_PutChar('!');
  EXPECT_EQ(fake_uart_transmit_calls(), 3u);
  EXPECT_EQ(output(), std::string(100, 'w') + "\r\n" + block + "!");
}

// At level 0, where every formatted routine is silent, PutChar and Write still print.
TEST_F(AtTest, RawOutputIgnoresMessageLevel) {
  g_profile.msg_level = 0;
  QVConsole_PutChar('x');
  QVConsole_Write("yz", 2);
  EXPECT_EQ(output(), "xyz");
}

// Log writes its line end separately; the mutex keeps it with its line.
TEST_F(AtTest, ConcurrentLogLinesDoNotInterleave) {
  g_profile.msg_level = 3;
  fake_uart_clear_output();
  // Each thread logs 200 lines of 40 copies of its own letter, so intact output is exactly 400
  // lines of one repeated letter.
  auto writer = [](char fill) {
    const std::string text(40, fill);
    for (int i = 0; i < 200; i++) QVConsole_Log("%s", text.c_str());
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::string out = output();
  size_t lines = 0;
  // Splits on CR LF; a line cut short, lengthened or mixing letters means the other thread's bytes
  // landed inside it, and a missing CR LF before the end fails at once.
  for (size_t start = 0; start < out.size(); lines++) {
    const size_t end = out.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(start, end - start);
    ASSERT_EQ(line.size(), 40u) << "line " << lines;
    ASSERT_EQ(line, std::string(40, line[0])) << "line " << lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, 400u);
}

TEST_F(AtTest, GetCharAndReadTakeInputInOrder) {
  QVSerial_Init();
  g_stdio_mode = 1;
  // GetChar and Read draw from the same received bytes: one character, then three, then the next.
  fake_uart_receive("xyz12");
  EXPECT_EQ(QVConsole_GetChar(), 'x');
  // Zeroed so the fourth byte stays a terminator after Read fills three.
  char buffer[4] = {};
  QVConsole_Read(buffer, 3);
  EXPECT_STREQ(buffer, "yz1");
  EXPECT_EQ(QVConsole_GetChar(), '2');
}

struct CommandCase {
  const char* name;
  std::string input;
  std::string output;
  uint8_t msg_level;  // afterwards
  uint8_t echo_mode;  // afterwards
};

class ConsoleCommandTest : public AtTest, public ::testing::WithParamInterface<CommandCase> {};

// Reply and both settings are checked together, so a rejected command must leave level and echo as
// they were.
TEST_P(ConsoleCommandTest, AnswersAndSettings) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(type(c.input), c.output);
  EXPECT_EQ(g_profile.msg_level, c.msg_level);
  EXPECT_EQ(g_profile.echo_mode, c.echo_mode);
}

// The fixture starts at level 2 with echo 1, as the query rows show. At level 1 a successful
// AT+MMSG prints no OK, yet a query still answers its value. Outer spaces and quotes are accepted
// and extra fields ignored; 0, 4, empty text, letters and any query other than exactly ? are
// rejected. 4294967297 is 2^32 + 1 and wraps to 1, so it sets level 1. AT+MECHO takes only 0 or 1
// and needs both the equals sign and a first field.
INSTANTIATE_TEST_SUITE_P(
    Commands, ConsoleCommandTest,
    ::testing::Values(
        CommandCase{"MsgQuery", "AT+MMSG=?\r", "2\r\n" + OK_REPLY, 2, 1},
        CommandCase{"MsgLevel1HidesItsOwnOk", "AT+MMSG=1\r", "", 1, 1},
        CommandCase{"MsgLevel1QueryStillAnswers", "AT+MMSG=1\rAT+MMSG=?\r", "1\r\n", 1, 1},
        CommandCase{"MsgLevel3", "AT+MMSG=3\r", OK_REPLY, 3, 1},
        CommandCase{"MsgWithSpaces", "AT+MMSG= 3 \r", OK_REPLY, 3, 1},
        CommandCase{"MsgQuoted", "AT+MMSG=\"1\"\r", "", 1, 1},
        CommandCase{"MsgExtraFieldIgnored", "AT+MMSG=3,x\r", OK_REPLY, 3, 1},
        CommandCase{"MsgZero", "AT+MMSG=0\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgFour", "AT+MMSG=4\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgEmpty", "AT+MMSG=\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgLetters", "AT+MMSG=1a\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgQueryNotExact", "AT+MMSG=??\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgQueryWithSpace", "AT+MMSG= ?\r", INVALID_REPLY, 2, 1},
        CommandCase{"MsgNumberWraps", "AT+MMSG=4294967297\r", "", 1, 1},
        CommandCase{"EchoQuery", "AT+MECHO=?\r", "1\r\n" + OK_REPLY, 2, 1},
        CommandCase{"EchoOffThenQuery", "AT+MECHO=0\rAT+MECHO=?\r", OK_REPLY + "0\r\n" + OK_REPLY, 2, 0},
        CommandCase{"EchoOnThenQuery", "AT+MECHO=0\rAT+MECHO=1\rAT+MECHO=?\r",
                    OK_REPLY + OK_REPLY + "1\r\n" + OK_REPLY, 2, 1},
        CommandCase{"EchoTwo", "AT+MECHO=2\r", INVALID_REPLY, 2, 1},
        CommandCase{"EchoEmpty", "AT+MECHO=\r", INVALID_REPLY, 2, 1},
        CommandCase{"EchoMissingField", "AT+MECHO=,1\r", INVALID_REPLY, 2, 1},
        CommandCase{"EchoWithoutEquals", "AT+MECHO\r", INVALID_REPLY, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
