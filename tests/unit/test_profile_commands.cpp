// The profile listing of AT+MPROF, the AT+MPROF actions and AT+MFDEF.
#include <cstring>
#include <string>

#include "at/cmd_table.h"
#include "build_settings.h"
#include "profile_fixture.h"

namespace {

// The listing QVProfile_Print gives at factory settings: one "+NAME=values" line per setting, each
// ending in CR LF, in this fixed order. The parameterised cases below change only the head before
// "+WNET=" and the "+MMSG=" line.
const std::string FACTORY_LISTING =
    "+WSET=0,TarkoAP,,6\r\n"
    "+WSEC=0,WPA2,\r\n"
    "+WNET=1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"
    "+WREG=AU\r\n"
    "+SCON=O,TSN,,0,5000,1\r\n"
    "+SFORM=111111111,7b,2c,7d,0d,0a\r\n"
    "+MMSG=2\r\n"
    "+MMAC=02:00:00:00:00:01\r\n"
    "+USET=115200,N,8,1,N\r\n"
    "+MECHO=1\r\n"
    "+FWEBS=0,A\r\n"
    "+FGPIO={1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n";

// The listing from the "+WNET=" line on, at factory settings.
std::string common_tail() { return FACTORY_LISTING.substr(FACTORY_LISTING.find("+WNET=")); }

class ProfilePrintTest : public FirmwareTest {};

TEST_F(ProfilePrintTest, FactorySettingsListing) {
  // QVProfile_Print writes to the captured UART output, which output() returns.
  QVProfile_Print(g_profile);
  EXPECT_EQ(output(), FACTORY_LISTING);
}

TEST_F(ProfilePrintTest, MacLineShowsTheChipAddressNotTheProfileField) {
  const uint8_t chip[6] = {0xDE, 0xAD, 0xBE, 0xEF, 0x0A, 0x0B};
  // The fake chip address is set apart from the profile field, which is then filled with 0x11, so
  // the +MMAC line can only match if it reads the chip.
  fake_wifi_set_mac(chip);
  std::memset(g_profile.mac_address, 0x11, 6);
  QVProfile_Print(g_profile);
  // The octets are printed as upper-case hex joined by colons.
  EXPECT_NE(output().find("+MMAC=DE:AD:BE:EF:0A:0B\r\n"), std::string::npos);
}

// One row of the mode and security table. The two security words are kept apart so each case shows
// which one the printed mode reads.
struct WifiCase {
  const char* name;
  uint8_t wifi_mode;
  uint32_t sta_security;
  uint32_t ap_security;
  uint8_t msg_level;
  // Everything the listing prints before "+WNET=" for this mode and security.
  std::string head;  // what precedes "+WNET="
};

class ProfilePrintWifiTest : public FirmwareTest, public ::testing::WithParamInterface<WifiCase> {};

TEST_P(ProfilePrintWifiTest, WifiLinesByModeAndSecurity) {
  const WifiCase& c = GetParam();
  g_profile.wifi_mode = c.wifi_mode;
  g_profile.sta_security = c.sta_security;
  g_profile.ap_security = c.ap_security;
  g_profile.msg_level = c.msg_level;
  QVProfile_Print(g_profile);
  std::string tail = common_tail();
  const std::string level_line = "+MMSG=2\r\n";
  // Of the lines from "+WNET=" on, only the message level depends on the case. That line is
  // swapped into the factory tail so the rest must match byte for byte.
  tail.replace(tail.find(level_line), level_line.size(), "+MMSG=" + std::to_string(c.msg_level) + "\r\n");
  EXPECT_EQ(output(), c.head + tail);
}

// The cases show the names printed for each security word: 0 is OPEN, 1 is WEP, 0x00400002 is
// WPA2TKIP, 0x00200004 is WPAAES, 0x00400006 is WPA2, and 0xFFFFFFFF gives an empty name. Mode 0
// prints the station SSID with channel 6 and reads sta_security. Mode 1 prints the soft-AP SSID
// with channel 1 and reads ap_security. For WEP in mode 1, the +WSEC line has no CR LF at levels 1
// and 2, and level 3 adds a warning and an empty line. Mode 2 prints neither line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfilePrintWifiTest,
    ::testing::Values(
        WifiCase{"StationOpen", 0, 0x00000000, 0x00400006, 2, "+WSET=0,TarkoAP,,6\r\n+WSEC=0,OPEN,\r\n"},
        WifiCase{"StationWep", 0, 0x00000001, 0x00400006, 3, "+WSET=0,TarkoAP,,6\r\n+WSEC=0,WEP,\r\n"},
        WifiCase{"StationUndetermined", 0, 0xFFFFFFFF, 0x00400006, 2,
                 "+WSET=0,TarkoAP,,6\r\n+WSEC=0,,\r\n"},
        WifiCase{"StationWpa2Tkip", 0, 0x00400002, 0, 2, "+WSET=0,TarkoAP,,6\r\n+WSEC=0,WPA2TKIP,\r\n"},
        WifiCase{"AccessPointWpaAes", 1, 0, 0x00200004, 2,
                 "+WSET=1,TarkoSoftAP,,1\r\n+WSEC=1,WPAAES,\r\n"},
        WifiCase{"AccessPointWepLevel2", 1, 0, 0x00000001, 2, "+WSET=1,TarkoSoftAP,,1\r\n+WSEC=1,WEP,"},
        WifiCase{"AccessPointWepLevel1", 1, 0, 0x00000001, 1, "+WSET=1,TarkoSoftAP,,1\r\n+WSEC=1,WEP,"},
        WifiCase{"AccessPointWepLevel3", 1, 0, 0x00000001, 3,
                 "+WSET=1,TarkoSoftAP,,1\r\n+WSEC=1,WEP,!! Wrong Security Config !!\r\n\r\n"},
        WifiCase{"OtherMode", 2, 0x00400006, 0x00400006, 2, ""}),
    [](const ::testing::TestParamInfo<WifiCase>& info) { return std::string(info.param.name); });

// The station key fills all 64 bytes with no terminator and the AP key is set too. The listing is
// printed once in station mode and once in AP mode, so both key fields are exercised.
TEST_F(ProfilePrintTest, KeysNeverAppear) {
  std::memset(g_profile.sta_key, 'K', 64);
  g_profile.sta_key_len = 64;
  std::strcpy(reinterpret_cast<char*>(g_profile.ap_key), "apsecret");
  QVProfile_Print(g_profile);
  g_profile.wifi_mode = 1;
  QVProfile_Print(g_profile);
  EXPECT_EQ(output().find("KKKK"), std::string::npos);
  EXPECT_EQ(output().find("apsecret"), std::string::npos);
  EXPECT_EQ(output().find(TARKO_FACTORY_STA_PASSPHRASE), std::string::npos);
}

// The stored image gets level 3 and a changed first GPIO level, while RAM gets a different fifth
// GPIO pin. The VD output then shows the stored level, but the GPIO line comes from RAM: the first
// entry is unchanged and the fifth pin is 9.
TEST_F(ProfilePrintTest, StoredImagePrintTakesGpioFromRam) {
  DeviceProfile stored = g_profile;
  stored.msg_level = 3;
  stored.gpio_config[0].level = 1;
  std::memcpy(fake_dct_section(DCT_APP_SECTION), &stored, sizeof(stored));
  g_profile.gpio_config[4].pin = 9;
  EXPECT_EQ(run(QVCmd_MPROF, "VD"), ST_OK);
  EXPECT_NE(output().find("+MMSG=3\r\n"), std::string::npos);
  EXPECT_NE(output().find("+FGPIO={1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,9,3,0}\r\n"),
            std::string::npos);
}

TEST_F(ProfilePrintTest, UnterminatedTextFieldsStopAtTheirWidth) {
  // With no terminator, the country code prints only the field's three bytes and nothing past
  // them.
  std::memset(g_profile.country_code, 'Z', sizeof(g_profile.country_code));
  QVProfile_Print(g_profile);
  EXPECT_NE(output().find("+WREG=ZZZ\r\n"), std::string::npos);
}

// ---- AT+MPROF ------------------------------------------------------------------

class MprofTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The save makes the stored image equal the factory defaults. The level change that follows
    // exists only in RAM, so each action shows which copy it reads.
    QVProfile_Save();
    g_profile.msg_level = 3;  // an unsaved change
    // The save's output is cleared so each test sees only its own command's output.
    fake_uart_clear_output();
  }
};

TEST_F(MprofTest, ViewActionsPrintRamOrStoredImage) {
  struct Case {
    const char* args;
    const char* level_line;
  };
  // VG prints RAM, which has level 3. VD prints the stored image, which has level 2. Both actions
  // take either all upper case or all lower case.
  for (const Case& c : {Case{"VG", "+MMSG=3\r\n"}, Case{"vg", "+MMSG=3\r\n"},
                        Case{"VD", "+MMSG=2\r\n"}, Case{"vd", "+MMSG=2\r\n"}}) {
    fake_uart_clear_output();
    EXPECT_EQ(run(QVCmd_MPROF, c.args), ST_OK) << c.args;
    EXPECT_NE(output().find(c.level_line), std::string::npos) << c.args;
    // The listing starts at the very first byte with "+WSET=", with no header before it.
    EXPECT_EQ(output().find("+WSET="), 0u) << c.args;
  }
}

TEST_F(MprofTest, LoadRestoresStoredValues) {
  for (const char* args : {"L", "l"}) {
    g_profile.msg_level = 3;
    EXPECT_EQ(run(QVCmd_MPROF, args), ST_OK);
    // Loading copies the stored level 2 back over the RAM change, for both spellings.
    EXPECT_EQ(g_profile.msg_level, 2);
  }
  // The single write is the one made in set-up, so loading never writes the application section.
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 1u);
}

TEST_F(MprofTest, SaveStoresRamAndSyncsWifiSection) {
  for (const char* args : {"S", "s"}) {
    // The soft-AP SSID becomes the action letter itself, so the mirrored byte below shows that
    // this save reached the Wi-Fi section.
    std::strcpy(g_profile.ap_ssid, args);
    EXPECT_EQ(run(QVCmd_MPROF, args), ST_OK);
    EXPECT_EQ(stored_image(), ram_image());
    // Offset 547 holds the first soft-AP SSID character in the Wi-Fi section layout.
    EXPECT_EQ(fake_dct_section(DCT_WIFI_CONFIG_SECTION)[547], uint8_t(args[0]));
  }
  // The set-up call to QVProfile_Save leaves this count at zero, as the next test shows, so both
  // writes come from the two S actions.
  EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), 2u);
}

TEST_F(MprofTest, OtherActionsAreRejectedWithoutEffect) {
  const std::string ram = ram_image();
  // Only exact two-letter or one-letter actions in one case are accepted. Mixed case, empty or
  // partial input, extra letters, leading or trailing spaces and unknown letters are rejected.
  for (const char* args : {"Vd", "vD", "Vg", "", "V", "VGX", "S ", " L", "?", "LS"}) {
    EXPECT_EQ(run(QVCmd_MPROF, args), ST_INVALID_INPUT) << '"' << args << '"';
  }
  // A rejected action prints nothing, leaves RAM as it was, adds no application write to set-up's
  // one, and never touches the Wi-Fi section.
  EXPECT_EQ(output(), "");
  EXPECT_EQ(ram_image(), ram);
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 1u);
  EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), 0u);
}

// ---- AT+MFDEF ------------------------------------------------------------------

TEST_F(MprofTest, FactoryResetRejectsOtherSpellings) {
  // Only "FR" or "fr" exactly starts a reset. Mixed case, empty input, a trailing space and extra
  // letters do not.
  for (const char* args : {"Fr", "fR", "", "FR ", "FRX"}) {
    EXPECT_EQ(run(QVCmd_MFDEF, args), ST_INVALID_INPUT) << '"' << args << '"';
  }
  // The unsaved RAM level survives, so a rejected spelling neither reloads nor resets anything.
  EXPECT_EQ(g_profile.msg_level, 3);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
}

TEST_F(MprofTest, FactoryResetSavesDefaultsPrintsOkAndRestarts) {
  for (const char* args : {"FR", "fr"}) {
    g_profile.msg_level = 3;
    std::strcpy(g_profile.sta_ssid, "Changed");
    // The changed values are saved so that the stored image differs from the defaults before the
    // reset.
    QVProfile_Save();
    fake_uart_clear_output();
    // The fake models the board restart by throwing FakeSystemReset, which ends the command.
    EXPECT_THROW(run(QVCmd_MFDEF, args), FakeSystemReset);
    // "[OK]" is printed before the restart, since the output has it even though the command never
    // returns.
    EXPECT_EQ(output(), "[OK]\r\n");
    const DeviceProfile* stored = &stored_profile();
    // The stored image now holds the defaults, level 2 and SSID "TarkoAP", instead of the saved
    // changes.
    EXPECT_EQ(stored->msg_level, 2);
    EXPECT_STREQ(stored->sta_ssid, "TarkoAP");
  }
  // Each accepted spelling asks for exactly one restart.
  EXPECT_EQ(fake_board_reset_requests(), 2u);
}

}  // namespace
