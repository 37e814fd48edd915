// Hex dump layouts and the module address map behind the memory dumps.
#include <cstring>
#include <string>
#include <vector>

#include "platform/security_section.h"
#include "unit/at_fixture.h"
#include "util/dump.h"
#include "util/memory_map.h"

namespace {

// Padding for the byte columns a short line lacks: each missing byte takes three spaces.
std::string spaces(size_t n) { return std::string(n, ' '); }

// Line of 80 dots and CR LF that the compressed dump prints, twice in a row, where it skips
// repeated lines.
const std::string SEPARATOR = std::string(80, '.') + "\r\n";

class DumpTest : public AtTest {
 protected:
  // Output is cleared after the base setup so each test sees only its own dump.
  void SetUp() override {
    AtTest::SetUp();
    fake_uart_clear_output();
  }
};

struct LineCase {
  const char* what;
  uint32_t address;
  std::string bytes;
  std::string expected;  // output of the plain dump
};

// Plain lines: an 8-digit hex address, three spaces, each byte as two lower-case hex digits and a
// space, one extra space after the eighth slot whether or not it is filled, three spaces, then the
// text column. Missing bytes pad three spaces each, so for five bytes 15 + 1 + 33 = 49 characters
// come before the gap, as on a full line. Bytes outside printable ASCII show as dots; the % and s
// bytes print literally.
const LineCase LINE_CASES[] = {
    {"five bytes of text", 0x1000, "ABCDE",
     "00001000   41 42 43 44 45  " + spaces(11 * 3) + "   ABCDE\r\n"},
    {"one byte", 0xabcdef12, "z", "abcdef12   7a  " + spaces(15 * 3) + "   z\r\n"},
    {"eight bytes: the extra space follows the eighth", 0x10, "01234567",
     "00000010   30 31 32 33 34 35 36 37  " + spaces(8 * 3) + "   01234567\r\n"},
    {"sixteen bytes: extra space between eighth and ninth", 0x20, "0123456789abcdef",
     "00000020   30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66    0123456789abcdef\r\n"},
    {"seventeen bytes: a full line and a one-byte line", 0x20, "0123456789abcdefX",
     "00000020   30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66    0123456789abcdef\r\n"
     "00000030   58  " + spaces(15 * 3) + "   X\r\n"},
    {"unprintable bytes as dots, space and percent as themselves", 0,
     std::string("\x00\x7f\x80 %s\xff\x1f", 8),
     "00000000   00 7f 80 20 25 73 ff 1f  " + spaces(8 * 3) + "   ... %s..\r\n"},
};

TEST_F(DumpTest, PlainDumpLayouts) {
  for (const LineCase& c : LINE_CASES) {
    fake_uart_clear_output();
    QVDump_HexBytes(c.address, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                    int32_t(c.bytes.size()));
    EXPECT_EQ(output(), c.expected) << c.what;
  }
}

// Zero and negative lengths print nothing, from the buffer dump and from both memory dumps.
TEST_F(DumpTest, NonPositiveLengthPrintsNothing) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  QVDump_HexBytes(0, bytes, 0);
  QVDump_HexBytes(0, bytes, -5);
  QVDump_Hex(MODULE_RAM_PROFILE_ADDRESS, 0);
  QVDump_Hex(MODULE_RAM_PROFILE_ADDRESS, -1);
  QVDump_HexCompressed(MODULE_RAM_PROFILE_ADDRESS, 0);
  EXPECT_EQ(output(), "");
}

TEST_F(DumpTest, FormatLineUsesNineDigitAddressAndKeepsColumns) {
  char text[DUMP_LINE_TEXT_SIZE];
  // Filled with # so any byte left unwritten before the terminator would show in the string.
  std::memset(text, '#', sizeof text);
  const auto* full = reinterpret_cast<const uint8_t*>("0123456789abcdef");
  const uint32_t length = QVDump_FormatLine(0xedcba987, full, 16, text);
  const std::string line =
      "0edcba987   30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66    0123456789abcdef\r\n";
  EXPECT_EQ(std::string(text), line);
  EXPECT_EQ(length, line.size());
  // The longest line is 9 + 3 + 49 + 3 + 16 + 2 = 82 characters; with its terminator that is the
  // whole buffer.
  EXPECT_EQ(length + 1, DUMP_LINE_TEXT_SIZE);  // the longest line fills the buffer exactly

  QVDump_FormatLine(0x1000, reinterpret_cast<const uint8_t*>("AB"), 2, text);
  EXPECT_EQ(std::string(text), "000001000   41 42  " + spaces(14 * 3) + "   AB\r\n");

  // Counts of 0 and of more than 16 bytes format nothing and return 0.
  EXPECT_EQ(QVDump_FormatLine(0, full, 0, text), 0u);
  EXPECT_EQ(QVDump_FormatLine(0, full, 17, text), 0u);
  EXPECT_EQ(output(), "");  // formatting prints nothing
}

// Expected line of 16 zero bytes at a 9-digit address, the address width the compressed dump uses.
std::string zero_line(uint32_t address) {
  char field[16];
  std::snprintf(field, sizeof field, "%09x", address);
  return std::string(field) + "   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00    " +
         std::string(16, '.') + "\r\n";
}

// Expected 9-digit-address line of 16 copies of c, with the extra space after the eighth value.
std::string filled_line(uint32_t address, char c) {
  char field[16];
  std::snprintf(field, sizeof field, "%09x", address);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02x ", uint8_t(c));
  std::string values;
  for (int i = 0; i < 16; ++i) values += hex + std::string(i == 7 ? " " : "");
  return std::string(field) + "   " + values + "   " + std::string(16, c) + "\r\n";
}

struct CompressedCase {
  const char* what;
  std::string bytes;
  std::string expected;
};

// Chunks are 16 bytes from 0x400; the first and the final chunk always print and a run of equal
// chunks collapses to the separator pair. With 48 A then B and C, the A at 0x410 is skipped but
// the A at 0x420 shows before B. With 80 B before a final C, only the B at 0x410 precedes the
// separators and C at 0x460 follows directly.
const CompressedCase COMPRESSED_CASES[] = {
    {"64 zero bytes: first line, separator twice, final line directly",
     std::string(64, '\0'), zero_line(0x400) + SEPARATOR + SEPARATOR + zero_line(0x430)},
    {"a run ends: its last chunk is shown before the differing one",
     std::string(48, 'A') + std::string(16, 'B') + std::string(16, 'C'),
     filled_line(0x400, 'A') + SEPARATOR + SEPARATOR + filled_line(0x420, 'A') +
         filled_line(0x430, 'B') + filled_line(0x440, 'C')},
    {"a long run is marked once; the final line follows it directly",
     std::string(16, 'A') + std::string(80, 'B') + std::string(16, 'C'),
     filled_line(0x400, 'A') + filled_line(0x410, 'B') + SEPARATOR + SEPARATOR +
         filled_line(0x460, 'C')},
    {"differing chunks all print", std::string(16, 'A') + std::string(16, 'B') + "xyz",
     filled_line(0x400, 'A') + filled_line(0x410, 'B') + "000000420   78 79 7a  " +
         spaces(13 * 3) + "   xyz\r\n"},
    {"sixteen equal bytes: one line", std::string(16, 'Q'), filled_line(0x400, 'Q')},
    {"two equal chunks: the second is the final line and always prints",
     std::string(32, 'Q'), filled_line(0x400, 'Q') + filled_line(0x410, 'Q')},
};

TEST_F(DumpTest, CompressedDumpLayouts) {
  for (const CompressedCase& c : COMPRESSED_CASES) {
    fake_uart_clear_output();
    QVDump_HexCompressedBytes(0x400, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                              uint32_t(c.bytes.size()));
    EXPECT_EQ(output(), c.expected) << c.what;
  }
}

// The expected pointer is a function so it is looked up when the case runs rather than at static
// initialisation.
struct ResolveCase {
  const char* what;
  uint32_t address;
  uint32_t length;
  const uint8_t* (*expected)();
};

const uint8_t* none() { return nullptr; }
const uint8_t* app() { return fake_dct_section(DCT_APP_SECTION); }
const uint8_t* app_end() { return fake_dct_section(DCT_APP_SECTION) + 543; }
const uint8_t* wifi() { return fake_dct_section(DCT_WIFI_CONFIG_SECTION); }
const uint8_t* cert() { return fake_dct_section(DCT_SECURITY_SECTION) + SECURITY_CERT_OFFSET; }
const uint8_t* profile() { return reinterpret_cast<const uint8_t*>(&g_profile); }
const uint8_t* profile_field() { return reinterpret_cast<const uint8_t*>(&g_profile.msg_level); }

// The application section starts at 0x08004000 with 544 bytes, so 0x0800421F is its last byte and
// 545 bytes overrun. The security section at 0x08004800 spans 6160 bytes: 2048 of key area up to
// 0x08004FFF, which no case here resolves, then 4112 from 0x08005000, which do. The RAM profile
// has 544 bytes, so two bytes from 0x2000021F cross its end; wrapping, oversized and empty ranges
// give null.
const ResolveCase RESOLVE_CASES[] = {
    {"whole application section", 0x08004000, 544, app},
    {"last byte of the application section", 0x0800421F, 1, app_end},
    {"one byte past the application section", 0x08004000, 545, none},
    {"gap between sections", 0x08004220, 1, none},
    {"whole Wi-Fi section", 0x08004400, 830, wifi},
    {"key area start", 0x08004800, 16, none},
    {"last key byte", 0x08004FFF, 1, none},
    {"range from the key area into the certificate", 0x08004FF0, 32, none},
    {"whole security section", 0x08004800, 6160, none},
    {"certificate area and tail", 0x08005000, 4112, cert},
    {"past the security section", 0x08005000, 4113, none},
    {"RAM profile", 0x20000000, 544, profile},
    {"RAM profile field", 0x20000020, 1, profile_field},
    {"past the RAM profile", 0x2000021F, 2, none},
    {"flash base", MODULE_FLASH_BASE, 16, none},
    {"address zero", 0, 16, none},
    {"range that wraps around", 0xFFFFFFF0, 0x20, none},
    {"huge length from a mapped start", 0x20000000, 0xFFFFFFFF, none},
    {"empty range", 0x20000000, 0, none},
};

TEST_F(DumpTest, AddressMapResolvesOnlyWholeRangesInsideOneReadableRegion) {
  for (const ResolveCase& c : RESOLVE_CASES) {
    EXPECT_EQ(QVMemory_Resolve(c.address, c.length), c.expected()) << c.what;
  }
}

TEST_F(DumpTest, MemoryDumpsReadMappedMemoryAndNothingElse) {
  uint8_t* section = fake_dct_section(DCT_SECURITY_SECTION);
  std::memcpy(section + SECURITY_CERT_OFFSET, "ABCDE", 5);
  std::memcpy(section + SECURITY_KEY_OFFSET, "SECRETKEY", 9);

  // For the same certificate bytes the plain dump prints an 8-digit address and the compressed
  // dump a 9-digit one.
  QVDump_Hex(0x08005000, 5);
  EXPECT_EQ(output(), "08005000   41 42 43 44 45  " + spaces(11 * 3) + "   ABCDE\r\n");

  fake_uart_clear_output();
  QVDump_HexCompressed(0x08005000, 5);
  EXPECT_EQ(output(), "008005000   41 42 43 44 45  " + spaces(11 * 3) + "   ABCDE\r\n");

  fake_uart_clear_output();
  // Ranges touching the key area, unmapped memory or wrapping past the top print nothing through
  // either dump.
  QVDump_Hex(0x08004800, 16);             // key area
  QVDump_HexCompressed(0x08004800, 9);
  QVDump_Hex(0x08004FF8, 16);             // straddles key and certificate
  QVDump_Hex(0x1000, 64);                 // unmapped
  QVDump_HexCompressed(0xFFFFFFF0, 0x40);
  EXPECT_EQ(output(), "");

  g_profile.ext1_value1 = 0x1234;
  fake_uart_clear_output();
  // ext1_value1 sits at offset 0x20C; its bytes print in stored order, 34 then 12, and 0x12 shows
  // as a dot in the text column.
  QVDump_Hex(0x20000000 + offsetof(DeviceProfile, ext1_value1), 2);
  EXPECT_EQ(output(), "2000020c   34 12  " + spaces(14 * 3) + "   4.\r\n");
}

// A dump of module memory, read a line at a time, prints exactly what a
// dump of a masked copy of the whole range prints: keys masked wherever a
// line cuts them, repeated lines compressed across the reads.
TEST_F(DumpTest, MemoryDumpEqualsTheDumpOfAMaskedCopy) {
  // Zeroed so the Wi-Fi dump holds repeated lines and the separator check below has something to
  // find.
  std::memset(fake_dct_section(DCT_WIFI_CONFIG_SECTION), 0, DCT_WIFI_CONFIG_SECTION_SIZE);
  // Recognisable key text in the profile, so the test can confirm it does not reach the output.
  std::memcpy(g_profile.sta_key, "stationkey-0123456789", 21);
  struct Case {
    uint32_t address;
    uint32_t length;
  };
  // The whole profile, a 61-byte window starting seven bytes before sta_key so lines cut the key,
  // and the Wi-Fi section from an unaligned offset of 3.
  const Case cases[] = {
      {MODULE_RAM_PROFILE_ADDRESS, sizeof(DeviceProfile)},
      {MODULE_RAM_PROFILE_ADDRESS + offsetof(DeviceProfile, sta_key) - 7, 61},
      {MODULE_DCT_WIFI_CONFIG_ADDRESS + 3, DCT_WIFI_CONFIG_SECTION_SIZE - 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    std::vector<uint8_t> copy(c.length);
    // QVMemory_Read fills the copy; dumping the copy with both routines gives the text the direct
    // memory dumps must match byte for byte.
    ASSERT_TRUE(QVMemory_Read(c.address, c.length, copy.data()));
    QVDump_HexBytes(c.address, copy.data(), int32_t(c.length));
    QVDump_HexCompressedBytes(c.address, copy.data(), c.length);
    const std::string expected = output();
    fake_uart_clear_output();
    QVDump_Hex(c.address, int32_t(c.length));
    QVDump_HexCompressed(c.address, c.length);
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(expected.find("stationkey"), std::string::npos);
    EXPECT_NE(expected.find(SEPARATOR), std::string::npos);
    fake_uart_clear_output();
  }
}

}  // namespace
