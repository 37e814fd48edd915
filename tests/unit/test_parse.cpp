// Parsing helpers: the acceptance rules at the edges, as tables of cases.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "at/parse.h"
#include "profile/profile.h"

namespace {

constexpr const char* NONE = nullptr;  // next_token gave no token

// Text to split and what each successive next_token call on one cursor should return.
struct TokenCase {
  const char* text;
  std::vector<const char*> tokens;  // results of successive calls
};

class NextTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(NextTokenTest, YieldsTokensInOrder) {
  const TokenCase& c = GetParam();
  // next_token moves a char cursor, so the text goes into writable storage, with a second
  // terminator after it.
  std::string storage(c.text);
  storage.push_back('\0');
  char* cursor = storage.data();
  for (size_t i = 0; i < c.tokens.size(); i++) {
    const char* token = next_token(&cursor);
    if (c.tokens[i] == NONE) {
      EXPECT_EQ(token, nullptr) << "call " << i << " gave \"" << (token ? token : "") << "\"";
    } else {
      ASSERT_NE(token, nullptr) << "call " << i;
      EXPECT_STREQ(token, c.tokens[i]) << "call " << i;
    }
  }
}

// An empty unquoted field gives null, yet a quoted empty field gives an empty token. Unquoted
// fields keep their spaces, while spaces before an opening quote are skipped. Text between a
// closing quote and the comma is dropped, an escaped quote keeps its backslash, and an unclosed
// quote runs to the end.
INSTANTIATE_TEST_SUITE_P(
    Fields, NextTokenTest,
    ::testing::Values(
        TokenCase{"1,,3", {"1", NONE, "3", NONE}},
        TokenCase{"\"a,b\",c", {"a,b", "c", NONE}},
        TokenCase{"\"abc\"def,1", {"abc", "1", NONE}},
        TokenCase{"a,\"", {"a", NONE, NONE}},
        TokenCase{"\"", {NONE, NONE}},
        TokenCase{"", {NONE, NONE}},
        TokenCase{"a,", {"a", NONE}},
        TokenCase{",a", {NONE, "a", NONE}},
        TokenCase{"  a ,b", {"  a ", "b"}},               // unquoted keeps its spaces
        TokenCase{"  \"x y\" ,z", {"x y", "z", NONE}},    // space before the quote skipped
        TokenCase{"\"\",x", {"", "x", NONE}},             // quoted empty field is a token
        TokenCase{"\"a\\\"b\",c", {"a\\\"b", "c", NONE}},  // escaped quote stays, with its backslash
        TokenCase{"\"open", {"open", NONE}},              // no closing quote: up to the end
        TokenCase{"1,2,3,4,5,6", {"1", "2", "3", "4", "5", "6", NONE}}));

// On empty text the cursor stays put, so repeated calls keep returning null.
TEST(NextToken, EmptyTextLeavesCursor) {
  char text[] = "";
  char* cursor = text;
  EXPECT_EQ(next_token(&cursor), nullptr);
  EXPECT_EQ(cursor, text);
}

// An empty field returns null but still moves past its comma, so the next call reaches the
// following field.
TEST(NextToken, EmptyFieldMovesPastItsComma) {
  char text[] = ",b";
  char* cursor = text;
  EXPECT_EQ(next_token(&cursor), nullptr);
  EXPECT_EQ(cursor, text + 1);
}

// A quote in the text after a closing quote rejects the field: null, with the cursor left at the
// start rather than advanced.
TEST(NextToken, QuoteAfterClosingQuoteGivesNoneAndKeepsCursor) {
  char text[] = "\"ab\"c\"d,e";
  char* cursor = text;
  EXPECT_EQ(next_token(&cursor), nullptr);
  EXPECT_EQ(cursor, text);
}

// A lone opening quote after spaces gives null with the cursor moved to the end, three characters
// on.
TEST(NextToken, LoneQuoteLeavesCursorAtEnd) {
  char text[] = "  \"";
  char* cursor = text;
  EXPECT_EQ(next_token(&cursor), nullptr);
  EXPECT_EQ(cursor, text + 3);
}

// Expected return code (0 accepted, 2 rejected, as the tables use them) and expected stored value.
struct NumberCase {
  const char* text;
  uint32_t result;
  uint32_t value;
};

class ParseDecimalTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseDecimalTest, AcceptsOnlyDigitsWithOuterSpace) {
  const NumberCase& c = GetParam();
  // Starts at 99 so the rows show what is written: the parsed number, or 0 for rejected text.
  uint32_t value = 99;
  EXPECT_EQ(parse_decimal(c.text, &value), c.result) << '"' << c.text << '"';
  EXPECT_EQ(value, c.value) << '"' << c.text << '"';
}

// Outer spaces, tabs, CR and LF are allowed and blank text is accepted as 0. Inner spaces, signs,
// a 0x prefix, letters and bytes above 0x7F are rejected. Numbers past 32 bits wrap: 4294967296 is
// 2^32 and gives 0, 4294967297 gives 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDecimalTest,
    ::testing::Values(NumberCase{"", 0, 0}, NumberCase{"   ", 0, 0}, NumberCase{"0", 0, 0},
                      NumberCase{"123", 0, 123}, NumberCase{" 12 ", 0, 12},
                      NumberCase{"\t7\r\n", 0, 7}, NumberCase{"12 34", 2, 0},
                      NumberCase{"1a", 2, 0}, NumberCase{"-1", 2, 0}, NumberCase{"+1", 2, 0},
                      NumberCase{"0x10", 2, 0}, NumberCase{"4294967295", 0, 4294967295u},
                      NumberCase{"4294967296", 0, 0}, NumberCase{"4294967297", 0, 1},
                      NumberCase{"12\xA0", 2, 0}, NumberCase{"\xB2", 2, 0}));

class ParseHexTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseHexTest, AcceptsOnlyHexDigitsWithOuterSpace) {
  const NumberCase& c = GetParam();
  uint32_t value = 99;
  EXPECT_EQ(parse_hex(c.text, &value), c.result) << '"' << c.text << '"';
  EXPECT_EQ(value, c.value) << '"' << c.text << '"';
}

// Same rules in hex, either case: the 0x prefix is rejected, and nine digits wrap, so 100000001
// gives 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHexTest,
    ::testing::Values(NumberCase{"ff", 0, 255}, NumberCase{"FF", 0, 255}, NumberCase{"", 0, 0},
                      NumberCase{"  ", 0, 0}, NumberCase{" 1A ", 0, 0x1A},
                      NumberCase{"0x10", 2, 0}, NumberCase{"g", 2, 0}, NumberCase{"1 2", 2, 0},
                      NumberCase{"-1", 2, 0}, NumberCase{"FFFFFFFF", 0, 0xFFFFFFFFu},
                      NumberCase{"100000001", 0, 1}, NumberCase{"aBcD", 0, 0xABCD}));

struct FlagCase {
  const char* text;
  uint32_t result;
  int value;  // -1: output untouched
};

class ParseFlagTest : public ::testing::TestWithParam<FlagCase> {};

// Each text runs from both starting values, so a rejected flag must leave either one unchanged.
TEST_P(ParseFlagTest, AcceptsOneDigitAtTheEnd) {
  const FlagCase& c = GetParam();
  for (bool initial : {false, true}) {
    bool value = initial;
    EXPECT_EQ(parse_flag(c.text, &value), c.result) << '"' << c.text << '"';
    EXPECT_EQ(value, c.value < 0 ? initial : c.value == 1) << '"' << c.text << '"';
  }
}

// Only a single 0 or 1 is taken, after optional leading whitespace; a trailing space, 2, 10, a
// letter or empty text is rejected.
INSTANTIATE_TEST_SUITE_P(Texts, ParseFlagTest,
                         ::testing::Values(FlagCase{"0", 0, 0}, FlagCase{"1", 0, 1},
                                           FlagCase{" 1", 0, 1}, FlagCase{"\t0", 0, 0},
                                           FlagCase{"1 ", 2, -1}, FlagCase{"2", 2, -1},
                                           FlagCase{"", 2, -1}, FlagCase{"10", 2, -1},
                                           FlagCase{"x", 2, -1}));

struct Ipv4Case {
  const char* text;
  uint32_t result;
  std::array<uint8_t, 4> bytes;
};

class ParseIpv4Test : public ::testing::TestWithParam<Ipv4Case> {};

TEST_P(ParseIpv4Test, FourDottedNumbersUpTo255) {
  const Ipv4Case& c = GetParam();
  // Starts as 9s so the rows show which bytes a failed parse writes: octets read before the error
  // keep their values and the rest become 0.
  std::array<uint8_t, 4> out{9, 9, 9, 9};
  EXPECT_EQ(parse_ipv4(c.text, out.data()), c.result) << '"' << c.text << '"';
  EXPECT_EQ(out, c.bytes) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIpv4Test,
    ::testing::Values(Ipv4Case{"1.2.3.4", 0, {1, 2, 3, 4}},
                      Ipv4Case{"192.168.1.256", 2, {192, 168, 1, 0}},
                      Ipv4Case{"1.2.3.4  ", 0, {1, 2, 3, 4}},
                      Ipv4Case{"  1.2.3.4", 0, {1, 2, 3, 4}},
                      Ipv4Case{"1.2.3", 2, {1, 2, 3, 0}},
                      Ipv4Case{"1.2.3.", 2, {1, 2, 3, 0}},
                      Ipv4Case{"1..2.3", 2, {1, 0, 0, 0}},
                      Ipv4Case{"001.002.003.004", 0, {1, 2, 3, 4}},
                      Ipv4Case{"1.2.3.4.5", 2, {1, 2, 3, 4}},
                      Ipv4Case{"1.2.3.4x", 2, {1, 2, 3, 4}},
                      Ipv4Case{"255.255.255.255", 0, {255, 255, 255, 255}},
                      Ipv4Case{"1.2.3.99999999999", 2, {1, 2, 3, 0}},
                      Ipv4Case{"10.20.300.4", 2, {10, 20, 0, 0}},
                      Ipv4Case{"1. 2.3.4", 2, {1, 0, 0, 0}},
                      Ipv4Case{"", 2, {0, 0, 0, 0}}));

struct MacCase {
  const char* text;
  uint32_t result;
  std::array<uint8_t, 6> bytes;  // checked on success
};

class ParseMacTest : public ::testing::TestWithParam<MacCase> {};

TEST_P(ParseMacTest, SixGroupsOfOneOrTwoHexDigits) {
  const MacCase& c = GetParam();
  std::array<uint8_t, 6> out{};
  // Filled with 0x55 so a success shows every byte was written.
  out.fill(0x55);
  EXPECT_EQ(parse_mac(c.text, out.data()), c.result) << '"' << c.text << '"';
  if (c.result == 0) EXPECT_EQ(out, c.bytes) << '"' << c.text << '"';
}

// Groups are split by colons or spaces, mixed freely, each one or two hex digits in either case;
// one trailing colon is accepted but a seventh group is not. A leading space or colon, an empty
// group, three digits, dashes and non-hex letters fail, as do the all-FF and all-zero addresses,
// while FF:FF:FF:FF:FF:FE is accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMacTest,
    ::testing::Values(MacCase{"02:1A:2B:1:2:3", 0, {0x02, 0x1A, 0x2B, 0x01, 0x02, 0x03}},
                      MacCase{"02 1A 2B 01 02 03", 0, {0x02, 0x1A, 0x2B, 0x01, 0x02, 0x03}},
                      MacCase{"02:1a 2b:01 02:03", 0, {0x02, 0x1A, 0x2B, 0x01, 0x02, 0x03}},
                      MacCase{"02:1A:2B:01:02:03:", 0, {0x02, 0x1A, 0x2B, 0x01, 0x02, 0x03}},
                      MacCase{"ff:ff:ff:ff:ff:fe", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
                      MacCase{"02:1A:2B:01:02", 2, {}},
                      MacCase{"02:1A:2B:01:02:03:04", 2, {}},
                      MacCase{"FF:FF:FF:FF:FF:FF", 2, {}},
                      MacCase{"00:00:00:00:00:00", 2, {}},
                      MacCase{"0:0:0:0:0:0", 2, {}},
                      MacCase{"002:1A:2B:01:02:03", 2, {}},
                      MacCase{"02::1A:2B:01:02:03", 2, {}},
                      MacCase{":02:1A:2B:01:02:03", 2, {}},
                      MacCase{" 02:1A:2B:01:02:03", 2, {}},
                      MacCase{"02-1A-2B-01-02-03", 2, {}},
                      MacCase{"0G:1A:2B:01:02:03", 2, {}},
                      MacCase{"", 2, {}}));

// A failed parse zeroes all six output bytes instead of leaving the 0x55 fill.
TEST(ParseMac, FailureLeavesOutputCleared) {
  std::array<uint8_t, 6> out{};
  out.fill(0x55);
  EXPECT_EQ(parse_mac("zz", out.data()), 2u);
  EXPECT_EQ(out, (std::array<uint8_t, 6>{}));
}

struct CompareCase {
  const char* a;
  const char* b;
  uint32_t n;
  int32_t result;
};

class StrNcaseEqualTest : public ::testing::TestWithParam<CompareCase> {};

// Compares at most n characters with ASCII a to z folded to upper case, returning the difference
// of the first unequal folded pair, else 0. A string end counts as 0, so ab against abc over 3
// gives 0 - 'C'; n of 0 gives 0. [ and { differ by 32 like a letter pair but are not folded.
TEST_P(StrNcaseEqualTest, ComparesUpperCasedAsciiLetters) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(str_ncase_equal(c.a, c.b, c.n), c.result) << c.a << " / " << c.b << " / " << c.n;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, StrNcaseEqualTest,
    ::testing::Values(CompareCase{"+mhelp", "+MHELP", 6, 0},
                      CompareCase{"+MHELPXYZ", "+MHELP", 6, 0},
                      CompareCase{"abc", "abd", 3, 'C' - 'D'},
                      CompareCase{"ab", "abc", 3, 0 - 'C'},
                      CompareCase{"abc", "xyz", 0, 0},
                      CompareCase{"ab", "ab", 5, 0},
                      CompareCase{"abcd", "abce", 3, 0},
                      CompareCase{"a", "B", 1, 'A' - 'B'},
                      CompareCase{"[", "{", 1, '[' - '{'},  // not letters: no folding
                      CompareCase{"\xE9", "\xC9", 1, 0xE9 - 0xC9}));

TEST(StrUpper, ChangesOnlyAsciiLowerCase) {
  char text[] = "abcXYZ019{}`~@[\xE9z";
  // Only a to z change; backtick, braces, tilde and the byte above 0x7F stay as they are.
  str_upper(text);
  EXPECT_STREQ(text, "ABCXYZ019{}`~@[\xE9Z");
}

struct HexValueCase {
  const char* text;
  uint32_t value;
};

class HexTextValueTest : public ::testing::TestWithParam<HexValueCase> {};

// At most eight characters count, so 123456789 gives 0x12345678; G or a space ends the number, so
// 1G gives 1 and ab cd gives 0xAB. Some punctuation is read as a digit value rather than ending
// it, as the quote, ? and : rows show.
TEST_P(HexTextValueTest, LenientUpToEightCharacters) {
  EXPECT_EQ(hex_text_value(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexTextValueTest,
    ::testing::Values(HexValueCase{"1A", 0x1A}, HexValueCase{"ff", 0xFF},
                      HexValueCase{"123456789", 0x12345678}, HexValueCase{"", 0},
                      HexValueCase{"G1", 0}, HexValueCase{"1G", 1}, HexValueCase{"\"", 2},
                      HexValueCase{"?", 0xF}, HexValueCase{"!", 0}, HexValueCase{"12:34", 0x12A34},
                      HexValueCase{"ab cd", 0xAB}));

struct MacTextCase {
  const char* text;
  std::array<uint8_t, 6> bytes;
};

class MacTextToBytesTest : public ::testing::TestWithParam<MacTextCase> {};

TEST_P(MacTextToBytesTest, ConvertsColonSeparatedFields) {
  std::array<uint8_t, 6> out{};
  // Filled with 0x55 so the rows show bytes without a field are set to 0.
  out.fill(0x55);
  std::string text(GetParam().text);
  // Returns its output pointer and leaves the text unchanged. A seventh field is ignored, a field
  // wider than a byte keeps its low byte (1234 gives 0x34), and a non-hex field gives 0.
  EXPECT_EQ(mac_text_to_bytes(out.data(), text.c_str()), out.data());
  EXPECT_EQ(out, GetParam().bytes) << '"' << GetParam().text << '"';
  EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MacTextToBytesTest,
    ::testing::Values(MacTextCase{"02:1A:2B:01:02:03", {0x02, 0x1A, 0x2B, 0x01, 0x02, 0x03}},
                      MacTextCase{"", {0, 0, 0, 0, 0, 0}},
                      MacTextCase{"1:2", {1, 2, 0, 0, 0, 0}},
                      MacTextCase{"AA:BB:CC:DD:EE:FF:11", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                      MacTextCase{"1234:5", {0x34, 5, 0, 0, 0, 0}},
                      MacTextCase{"zz:12", {0, 0x12, 0, 0, 0, 0}}));

TEST(MacBytesToText, UpperCaseWithColons) {
  const uint8_t mac[6] = {0x02, 0x1A, 0x2B, 0x01, 0x00, 0xFF};
  char text[18];
  // Filled with x so the check sees the terminator: 17 characters plus it fill the 18-byte buffer
  // exactly.
  memset(text, 'x', sizeof text);
  EXPECT_EQ(mac_bytes_to_text(text, mac), text);
  EXPECT_STREQ(text, "02:1A:2B:01:00:FF");
}

struct UartTextCase {
  UartConfig config;
  const char* text;
};

class UartConfigToTextTest : public ::testing::TestWithParam<UartTextCase> {};

TEST_P(UartConfigToTextTest, FiveItems) {
  char text[40];
  EXPECT_EQ(uart_config_to_text(text, GetParam().config), text);
  EXPECT_STREQ(text, GetParam().text);
}

// The last row shows the largest 32-bit rate fits the 40-byte buffer; the fifth shows codes the
// converter does not name come out as empty items between the commas.
INSTANTIATE_TEST_SUITE_P(
    Configs, UartConfigToTextTest,
    ::testing::Values(
        UartTextCase{{115200, 0x0000, 0x0000, 0x0000, 0x000C, 0x0000}, "115200,N,8,1,N"},
        UartTextCase{{9600, 0x0000, 0x2000, 0x0400, 0x000C, 0x0300}, "9600,E,7,2,HW"},
        UartTextCase{{9600, 0x1000, 0x1000, 0x0600, 0x000C, 0x0000}, "9600,O,8,0.5,N"},
        UartTextCase{{57600, 0x1000, 0x3000, 0x0000, 0x000C, 0x0000}, "57600,N,8,1.5,N"},
        UartTextCase{{1, 0x2000, 0x4000, 0x0200, 0x000C, 0x0100}, "1,,,,"},
        UartTextCase{{4294967295u, 0x0000, 0x0000, 0x0000, 0x000C, 0x0000},
                     "4294967295,N,8,1,N"}));

}  // namespace
