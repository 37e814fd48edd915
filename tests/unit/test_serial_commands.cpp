// AT+USET and AT+MSPI: argument validation, stored values, save and restart.
#include <cstring>
#include <string>

#include "at/cmd_table.h"
#include "profile_fixture.h"
#include "serial/serial.h"

namespace {

// ---- AT+USET ---------------------------------------------------------------------

class UsetTest : public FirmwareTest {
 protected:
  // Mode is zeroed so that a successful set can be seen rewriting it; every accepted case stores
  // 0x000C.
  void SetUp() override {
    FirmwareTest::SetUp();
    g_profile.uart_config.mode = 0;  // a successful set rewrites it
  }
};

// Word length 0x0000 with parity E prints as 7, which shows that a parity setting counts in the
// word-length field.
TEST_F(UsetTest, QueryPrintsTheSettingsAsText) {
  g_profile.uart_config = {9600, 0x0000, 0x2000, 0x0400, 0x000C, 0x0300};
  EXPECT_EQ(run(QVCmd_USET, "?"), ST_OK);
  EXPECT_EQ(output(), "9600,E,7,2,HW\r\n");
}

// The args carry five fields with no sixth argument. The stored value is compared as raw bytes
// against the whole UartConfig.
struct UsetCase {
  const char* args;
  UartConfig stored;
};

class UsetAcceptTest : public UsetTest, public ::testing::WithParamInterface<UsetCase> {};

// With ",W" the setting is applied in memory and saved, with no restart and nothing printed.
TEST_P(UsetAcceptTest, WFormStoresAndSavesWithoutRestart) {
  const UsetCase& c = GetParam();
  const std::string args = std::string(c.args) + ",W";
  EXPECT_EQ(run(QVCmd_USET, args.c_str()), ST_OK);
  EXPECT_EQ(std::memcmp(&g_profile.uart_config, &c.stored, sizeof(UartConfig)), 0);
  EXPECT_EQ(std::memcmp(&stored_profile().uart_config, &c.stored, sizeof(UartConfig)), 0);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(output(), "");
}

// FakeSystemReset is thrown by the reset request, and "[OK]" is printed before it.
TEST_P(UsetAcceptTest, PlainFormStoresPrintsOkAndRestarts) {
  const UsetCase& c = GetParam();
  EXPECT_THROW(run(QVCmd_USET, c.args), FakeSystemReset);
  EXPECT_EQ(std::memcmp(&stored_profile().uart_config, &c.stored, sizeof(UartConfig)), 0);
  EXPECT_EQ(output(), "[OK]\r\n");
  EXPECT_EQ(fake_board_reset_requests(), 1u);
}

// From the cases: 7 data bits with parity gives 0x0000 and 8 with parity gives 0x1000. Stop bits
// 0.5, 1, 1.5 and 2 give 0x1000, 0, 0x3000 and 0x2000. Parity E gives 0x0400 and O gives 0x0600,
// flow HW gives 0x0300, and letters may be in any case.
INSTANTIATE_TEST_SUITE_P(
    Settings, UsetAcceptTest,
    ::testing::Values(UsetCase{"9600,E,7,1,N", {9600, 0x0000, 0x0000, 0x0400, 0x000C, 0x0000}},
                      UsetCase{"115200,n,8,1,hw", {115200, 0x0000, 0x0000, 0x0000, 0x000C, 0x0300}},
                      UsetCase{"57600,o,8,2,HW", {57600, 0x1000, 0x2000, 0x0600, 0x000C, 0x0300}},
                      UsetCase{"300,O,7,0.5,n", {300, 0x0000, 0x1000, 0x0600, 0x000C, 0x0000}},
                      UsetCase{"921600,e,8,1.5,N", {921600, 0x1000, 0x3000, 0x0400, 0x000C, 0x0000}},
                      UsetCase{"1,N,8,2,Hw", {1, 0x0000, 0x2000, 0x0000, 0x000C, 0x0300}}));

// Only a single uppercase W stops the restart. "w", "X" and "WW" each print OK and restart.
TEST_F(UsetTest, SixthArgumentOtherThanUpperCaseWRestarts) {
  for (const char* args : {"9600,N,8,1,N,w", "9600,N,8,1,N,X", "9600,N,8,1,N,WW"}) {
    fake_uart_clear_output();
    EXPECT_THROW(run(QVCmd_USET, args), FakeSystemReset) << args;
    EXPECT_EQ(output(), "[OK]\r\n");
  }
}

// Spellings such as "01" or "1.0" are refused, as are 7 data bits without parity, empty fields and
// a negative baud. None of them writes the app section or prints anything.
TEST_F(UsetTest, MalformedSettingsAreRejectedWithoutChange) {
  const UartConfig before = g_profile.uart_config;
  for (const char* args :
       {"9600,N,7,1,N", "115200,N,8,3,N", "115200,N,8,1", "115200,X,8,1,N", "115200,N,9,1,N",
        "115200,N,8,1,RTS", "fast,N,8,1,N", "", ",N,8,1,N", "115200,NN,8,1,N", "115200,N,8,01,N",
        "115200,N,8,1.0,N", "115200,,8,1,N", "115200,N,8,1,,W", "-5,N,8,1,N"}) {
    EXPECT_EQ(run(QVCmd_USET, args), ST_INVALID_INPUT) << '"' << args << '"';
  }
  EXPECT_EQ(std::memcmp(&g_profile.uart_config, &before, sizeof(UartConfig)), 0);
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u);
  EXPECT_EQ(output(), "");
}

// ---- AT+MSPI ---------------------------------------------------------------------

class MspiTest : public FirmwareTest {};

// The default is interface 0 with mode bits 9.
TEST_F(MspiTest, QueryPrintsInterfaceAndModeBits) {
  EXPECT_EQ(run(QVCmd_MSPI, "?"), ST_OK);
  EXPECT_EQ(output(), "0,9\r\n");
}

// Interface 1 ignores any second argument, even "x", and stores mode 0. SetUp runs again for each
// case because each one ends in a reset. The write goes to the Wi-Fi config section.
TEST_F(MspiTest, AcceptedSettingsAreStoredSyncedAndRestart) {
  struct Case {
    const char* args;
    uint8_t stdio_mode;
    uint8_t spi_mode;
  };
  for (const Case& c : {Case{"1", 1, 0}, Case{"1,7", 1, 0}, Case{"1,x", 1, 0}, Case{"0,9", 0, 9},
                        Case{"2,11", 2, 11}, Case{"0,0", 0, 0}, Case{"2,3", 2, 3},
                        Case{"0,8", 0, 8}}) {
    SetUp();
    EXPECT_THROW(run(QVCmd_MSPI, c.args), FakeSystemReset) << c.args;
    EXPECT_EQ(stored_profile().stdio_mode, c.stdio_mode) << c.args;
    EXPECT_EQ(stored_profile().spi_mode, c.spi_mode) << c.args;
    EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), 1u) << c.args;
    EXPECT_EQ(output(), "[OK]\r\n") << c.args;
  }
}

// Rejected are interfaces 0 and 2 without bits, mode bits 4 to 7 or 12, interface 3, and trailing
// or missing characters.
TEST_F(MspiTest, MalformedSettingsAreRejectedWithoutChange) {
  for (const char* args : {"2,4", "0", "2", "3,9", "0,12", "0,5", "0,6", "0,7", "x,1", "", "2,",
                           ",9", "0,9x", "-1,9"}) {
    EXPECT_EQ(run(QVCmd_MSPI, args), ST_INVALID_INPUT) << '"' << args << '"';
  }
  EXPECT_EQ(g_profile.stdio_mode, 0);
  EXPECT_EQ(g_profile.spi_mode, 9);
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
}

// Input on the interface not selected switches to it with the stored mode
// bits, under the rules of AT+MSPI: bits it would refuse stop a switch that
// takes them, and the UART alone stores none.
TEST_F(MspiTest, InterfaceSwitchKeepsTheModeBitsUnderTheCommandsRules) {
  struct Case {
    uint8_t source;
    uint8_t stored_bits;
    bool switches;
    uint8_t spi_mode_after;
  };
  for (const Case& c : {Case{2, 9, true, 9}, Case{1, 9, true, 0}, Case{2, 4, false, 4},
                        Case{1, 4, true, 0}}) {
    // A switch to 2 keeps the stored bits only if AT+MSPI would accept them. A switch to 1 always
    // stores mode 0.
    SetUp();
    g_profile.spi_mode = c.stored_bits;
    const std::string label = std::to_string(c.source) + "," + std::to_string(c.stored_bits);
    if (!c.switches) {
      QVSerial_SwitchStdio(c.source);
      EXPECT_EQ(fake_board_reset_requests(), 0u) << label;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u) << label;
      EXPECT_EQ(output(), "") << label;
      continue;
    }
    EXPECT_THROW(QVSerial_SwitchStdio(c.source), FakeSystemReset) << label;
    EXPECT_EQ(stored_profile().stdio_mode, c.source) << label;
    EXPECT_EQ(stored_profile().spi_mode, c.spi_mode_after) << label;
    EXPECT_EQ(output(), "[OK]\r\n") << label;
  }
}

}  // namespace
