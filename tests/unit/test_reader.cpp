// Command line reader and dispatcher driven byte by byte; the answers are
// read from the captured UART output.
#include <string>

#include "at_fixture.h"

namespace {

// One line typed at the reader and the complete text it must answer.
struct LineCase {
  const char* name;
  std::string input;
  std::string output;
};

class ReaderLineTest : public AtTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReaderLineTest, Answers) { EXPECT_EQ(type(GetParam().input), GetParam().output); }

// The answer to "AT+MMSG=?" at the factory message level 2.
const std::string MSG_LEVEL_QUERY = "2\r\n" + OK_REPLY;

// The cases show how the reader handles input. "AT" is matched in any case. An empty line answers
// nothing. Line feeds are dropped wherever they appear. A backspace removes the last character and
// does nothing on an empty line. "A/" (or "a/") as the first two characters reruns the previous
// line at once without waiting for CR, and with no previous line it is invalid. A slash anywhere
// else is an ordinary character.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderLineTest,
    ::testing::Values(
        LineCase{"At", "AT\r", OK_REPLY}, LineCase{"LowerCaseAt", "at\r", OK_REPLY},
        LineCase{"MixedCaseAt", "aT\r", OK_REPLY}, LineCase{"EmptyLine", "\r", ""},
        LineCase{"OnlyLineFeeds", "\n\n", ""}, LineCase{"LineFeedIgnored", "A\nT\n\r", OK_REPLY},
        LineCase{"CrLfLine", "AT\r\n", OK_REPLY}, LineCase{"NotAt", "XT+MHELP\r", INVALID_REPLY},
        LineCase{"ShortLine", "A\r", INVALID_REPLY}, LineCase{"UnknownCommand", "AT+FOO\r", INVALID_REPLY},
        LineCase{"NameWithoutEquals", "AT+MMSG\r", INVALID_REPLY},
        LineCase{"NameIgnoresCase", "at+mmsg=?\r", MSG_LEVEL_QUERY},
        LineCase{"TrailingTextAfterName", "AT+MINFOXYZ\r",
                 "FW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n" + OK_REPLY},
        LineCase{"BackspaceOnEmptyLine", "\b\bAT\r", OK_REPLY},
        LineCase{"BackspaceFixesName", "AT+MMSX\bG=?\r", MSG_LEVEL_QUERY},
        LineCase{"BackspaceOverwrites", "ATX\b\r", OK_REPLY},
        LineCase{"RepeatAtStart", "A/", INVALID_REPLY},
        LineCase{"RepeatOfAt", "AT\rA/", OK_REPLY + OK_REPLY},
        LineCase{"LowerCaseRepeat", "AT\ra/", OK_REPLY + OK_REPLY},
        LineCase{"SlashInLongerLineIsOrdinary", "AT\rAB/", OK_REPLY},
        LineCase{"SlashFirstIsOrdinary", "AT\r/", OK_REPLY},
        LineCase{"NoRepeatAfterA2", "AT\rAT/\r", OK_REPLY + INVALID_REPLY},
        LineCase{"RepeatAfterBackspace", "AT\rAB\b/", OK_REPLY + OK_REPLY},
        LineCase{"RepeatRepeats", "at+mmsg=?\rA/A/", MSG_LEVEL_QUERY + MSG_LEVEL_QUERY +
                                                          MSG_LEVEL_QUERY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtTest, FailedLineIsStillRepeated) {
  EXPECT_EQ(type("XT+MHELP\r"), INVALID_REPLY);
  // The invalid line is still kept as the previous line, so each "A/" reruns it and is invalid
  // again.
  EXPECT_EQ(type("A/"), INVALID_REPLY);
  EXPECT_EQ(type("A/"), INVALID_REPLY);
}

TEST_F(AtTest, OrdinaryLineWithSlashRunsOnCarriageReturn) {
  EXPECT_EQ(type("AT\r"), OK_REPLY);
  // "AB/" is not a repeat, so nothing runs until CR. Then "AB/" itself runs as an invalid line.
  EXPECT_EQ(type("AB/"), "");
  EXPECT_EQ(type("\r"), INVALID_REPLY);
}

TEST_F(AtTest, RepeatDoesNotReplacePreviousLine) {
  type("AT+MMSG=3\r");
  EXPECT_EQ(g_profile.msg_level, 3);
  g_profile.msg_level = 2;
  // The repeat reruns "AT+MMSG=3", which sets the level back to 3.
  EXPECT_EQ(type("A/"), OK_REPLY);
  EXPECT_EQ(g_profile.msg_level, 3);
  // The line after a repeat starts from an empty buffer.
  EXPECT_EQ(type("AT\r"), OK_REPLY);
  // The previous line is now "AT", so the repeat answers a plain OK.
  EXPECT_EQ(type("A/"), OK_REPLY);
}

TEST_F(AtTest, LineOf300CharactersRunsWithItsFirst255) {
  // 255 characters end in "3", the rest would make the number invalid.
  std::string line = "AT+MMSG=" + std::string(246, ' ') + "3";
  ASSERT_EQ(line.size(), 255u);
  line += std::string(45, 'x');
  // Characters past the first 255 are dropped, so the trailing x's never reach the number parser.
  EXPECT_EQ(type(line + "\r"), OK_REPLY);
  EXPECT_EQ(g_profile.msg_level, 3);
}

TEST_F(AtTest, HelpRunsWithAnyCaseAndTrailingText) {
  const std::string help = type("AT+MHELP\r");
  ASSERT_NE(help.find("Command        Description & Usage\r\n"), std::string::npos);
  // The help text is the same for lower case, for trailing text after the name, and when a
  // backspace corrects the name.
  EXPECT_EQ(type("at+mhelp\r"), help);
  EXPECT_EQ(type("AT+MHELPXYZ\r"), help);
  EXPECT_EQ(type("AT+MHELX\bP\r"), help);
}

}  // namespace
