// Command line reader and dispatcher driven byte by byte; the answers are
// read from the captured UART output.
#include <string>

#include "at_fixture.h"

namespace {

struct LineCase {
  const char* name;
  std::string input;
  std::string output;
};

class ReaderLineTest : public AtTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReaderLineTest, Answers) { EXPECT_EQ(type(GetParam().input), GetParam().output); }

const std::string kMsgLevelQuery = "2\r\n" + kOk;

INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderLineTest,
    ::testing::Values(
        LineCase{"At", "AT\r", kOk}, LineCase{"LowerCaseAt", "at\r", kOk},
        LineCase{"MixedCaseAt", "aT\r", kOk}, LineCase{"EmptyLine", "\r", ""},
        LineCase{"OnlyLineFeeds", "\n\n", ""}, LineCase{"LineFeedIgnored", "A\nT\n\r", kOk},
        LineCase{"CrLfLine", "AT\r\n", kOk}, LineCase{"NotAt", "XT+MHELP\r", kInvalid},
        LineCase{"ShortLine", "A\r", kInvalid}, LineCase{"UnknownCommand", "AT+FOO\r", kInvalid},
        LineCase{"NameWithoutEquals", "AT+MMSG\r", kInvalid},
        LineCase{"NameIgnoresCase", "at+mmsg=?\r", kMsgLevelQuery},
        LineCase{"TrailingTextAfterName", "AT+MINFOXYZ\r",
                 "FW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n" + kOk},
        LineCase{"BackspaceOnEmptyLine", "\b\bAT\r", kOk},
        LineCase{"BackspaceFixesName", "AT+MMSX\bG=?\r", kMsgLevelQuery},
        LineCase{"BackspaceOverwrites", "ATX\b\r", kOk},
        LineCase{"RepeatAtStart", "A/", kInvalid},
        LineCase{"RepeatOfAt", "AT\rA/", kOk + kOk},
        LineCase{"LowerCaseRepeat", "AT\ra/", kOk + kOk},
        LineCase{"SlashInLongerLineIsOrdinary", "AT\rAB/", kOk},
        LineCase{"SlashFirstIsOrdinary", "AT\r/", kOk},
        LineCase{"NoRepeatAfterA2", "AT\rAT/\r", kOk + kInvalid},
        LineCase{"RepeatAfterBackspace", "AT\rAB\b/", kOk + kOk},
        LineCase{"RepeatRepeats", "at+mmsg=?\rA/A/", kMsgLevelQuery + kMsgLevelQuery +
                                                          kMsgLevelQuery}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtTest, FailedLineIsStillRepeated) {
  EXPECT_EQ(type("XT+MHELP\r"), kInvalid);
  EXPECT_EQ(type("A/"), kInvalid);
  EXPECT_EQ(type("A/"), kInvalid);
}

TEST_F(AtTest, OrdinaryLineWithSlashRunsOnCarriageReturn) {
  EXPECT_EQ(type("AT\r"), kOk);
  EXPECT_EQ(type("AB/"), "");
  EXPECT_EQ(type("\r"), kInvalid);
}

TEST_F(AtTest, RepeatDoesNotReplacePreviousLine) {
  type("AT+MMSG=3\r");
  EXPECT_EQ(g_profile.msg_level, 3);
  g_profile.msg_level = 2;
  EXPECT_EQ(type("A/"), kOk);
  EXPECT_EQ(g_profile.msg_level, 3);
  // The line after a repeat starts from an empty buffer.
  EXPECT_EQ(type("AT\r"), kOk);
  EXPECT_EQ(type("A/"), kOk);
}

TEST_F(AtTest, LineOf300CharactersRunsWithItsFirst255) {
  // 255 characters end in "3", the rest would make the number invalid.
  std::string line = "AT+MMSG=" + std::string(246, ' ') + "3";
  ASSERT_EQ(line.size(), 255u);
  line += std::string(45, 'x');
  EXPECT_EQ(type(line + "\r"), kOk);
  EXPECT_EQ(g_profile.msg_level, 3);
}

TEST_F(AtTest, HelpRunsWithAnyCaseAndTrailingText) {
  const std::string help = type("AT+MHELP\r");
  ASSERT_NE(help.find("Command        Description & Usage\r\n"), std::string::npos);
  EXPECT_EQ(type("at+mhelp\r"), help);
  EXPECT_EQ(type("AT+MHELPXYZ\r"), help);
  EXPECT_EQ(type("AT+MHELX\bP\r"), help);
}

}  // namespace
