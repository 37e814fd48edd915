// Wi-Fi settings commands: AT+WSET, AT+WSEC, AT+WNET, AT+WADNS, AT+WREG, and
// what each stores in the working profile, the stored profile and the
// Wi-Fi configuration section.
#include <string>

#include "unit/wifi_fixture.h"
#include "wifi/wifi_country.h"

namespace {

// Tests the Wi-Fi settings commands by running each with argument strings and checking the reply,
// the working and stored profiles, the Wi-Fi configuration section and the flash write count.
// Table-driven tests call SetUp again for each row, so every row starts from the fixture's state.
// For refused input they compare a RAM image and the write count before and after, to show that
// nothing changed. The store tests show which commands save only their own fields, leaving other
// working changes unsaved, and which save the whole working profile.
class WifiSettingsTest : public WifiTest {};

// The longest SSID and passphrase accepted; one more character is refused.
const std::string k32(32, 'S');
const std::string k63(63, 'p');
// 128 hex digits, the second half in upper case, standing for the 64 bytes 0 to 63 that hex_bytes
// builds.
const std::string HEX_128 =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132333435363738393A3B3C3D3E3F";

// ---- AT+WSET ---------------------------------------------------------------------

struct WsetCase {
  std::string args;
  StatusCode status;
  std::string query;  // AT+WSET=? afterwards (valid cases)
};

// Mode 0 is the station and 1 the soft AP, and an empty mode means 0. The station channel defaults
// to 0 and the AP channel to 6, and the AP query shows a zero BSSID even when one was given. A
// BSSID may use colons or spaces and one-digit bytes and is printed in lower case. The all-zero
// and all-ones BSSIDs and channels outside 1 to 14 are refused.
const WsetCase WSET_CASES[] = {
    {"0,MyNet", ST_OK, "0,MyNet,00:00:00:00:00:00,0\r\n"},
    {",MyNet", ST_OK, "0,MyNet,00:00:00:00:00:00,0\r\n"},
    {"1,MyAP", ST_OK, "1,MyAP,00:00:00:00:00:00,6\r\n"},
    {"1,MyAP,00:11:22:33:44:55,11", ST_OK, "1,MyAP,00:00:00:00:00:00,11\r\n"},
    {"0,MyNet,0:1a:2B:3c:4d:5e,14", ST_OK, "0,MyNet,00:1a:2b:3c:4d:5e,14\r\n"},
    {"0,MyNet,00 1a 2b 3c 4d 5e,1", ST_OK, "0,MyNet,00:1a:2b:3c:4d:5e,1\r\n"},
    {"0,\"My,Net\",,3", ST_OK, "0,My,Net,00:00:00:00:00:00,3\r\n"},
    {"0,My\"Net", ST_OK, "0,My\"Net,00:00:00:00:00:00,0\r\n"},
    {"0," + k32, ST_OK, "0," + k32 + ",00:00:00:00:00:00,0\r\n"},
    {"0," + k32 + "S", ST_INVALID_INPUT, ""},
    {"0,MyNet,,15", ST_INVALID_INPUT, ""},
    {"0,MyNet,,0", ST_INVALID_INPUT, ""},
    {"0,MyNet,,x", ST_INVALID_INPUT, ""},
    {"2,MyNet", ST_INVALID_INPUT, ""},
    {"x,MyNet", ST_INVALID_INPUT, ""},
    {"0", ST_INVALID_INPUT, ""},
    {"0,", ST_INVALID_INPUT, ""},
    {"", ST_INVALID_INPUT, ""},
    {"0,MyNet,00:00:00:00:00:00", ST_INVALID_INPUT, ""},
    {"0,MyNet,FF:FF:FF:FF:FF:FF", ST_INVALID_INPUT, ""},
    {"0,MyNet,00:11:22:33:44", ST_INVALID_INPUT, ""},
    {"0,MyNet,00:11:22:33:44:zz", ST_INVALID_INPUT, ""},
    {"1,MyAP,00:00:00:00:00:00", ST_INVALID_INPUT, ""},
};

TEST_F(WifiSettingsTest, WsetArgumentsAndQuery) {
  for (const WsetCase& c : WSET_CASES) {
    SetUp();
    // The RAM image and write count are taken first, so a refused command can be shown to change
    // neither.
    const std::string before = ram_image();
    const uint32_t writes = flash_writes();
    EXPECT_EQ(run(QVCmd_WSET, c.args), c.status) << c.args;
    if (c.status != ST_OK) {
      EXPECT_EQ(ram_image(), before) << c.args;
      EXPECT_EQ(flash_writes(), writes) << c.args;
      continue;
    }
    fake_uart_clear_output();
    EXPECT_EQ(run(QVCmd_WSET, "?"), ST_OK);
    EXPECT_EQ(output(), c.query) << c.args;
  }
}

TEST_F(WifiSettingsTest, WsetStationStoresBothSections) {
  g_profile.msg_level = 3;  // an unsaved change that must stay unsaved
  // The quoted SSID keeps its comma, and the BSSID is stored as six bytes in the section and as
  // upper-case text in both profiles.
  ASSERT_EQ(run(QVCmd_WSET, "0,\"Net,1\",0a:1b:2c:3d:4e:5f,9"), ST_OK);
  const uint8_t bssid[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  const WifiStoredAp& ap = wifi_section().stored_ap[0];
  // The SSID is stored with its length and zero padding, checked through the byte after it.
  EXPECT_EQ(ap.ssid_len, 5);
  EXPECT_EQ(bytes(ap.ssid, 6), std::string("Net,1\0", 6));
  EXPECT_EQ(bytes(ap.bssid, 6), bytes(bssid, 6));
  EXPECT_EQ(ap.channel, 9);
  for (const DeviceProfile* p : working_and_stored()) {
    EXPECT_STREQ(p->sta_ssid, "Net,1");
    EXPECT_STREQ(p->sta_bssid, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(p->sta_channel, 9);
    EXPECT_EQ(p->wifi_mode, 0);
  }
  // Only the Wi-Fi fields reach the stored profile: the working message level of 3 stays unsaved,
  // and the stored one keeps 2.
  EXPECT_EQ(stored().msg_level, 2);
  // Without a BSSID the entry's BSSID is cleared and the text emptied.
  ASSERT_EQ(run(QVCmd_WSET, "0,Net"), ST_OK);
  EXPECT_EQ(bytes(wifi_section().stored_ap[0].bssid, 6), std::string(6, '\0'));
  EXPECT_STREQ(stored().sta_bssid, "");
}

TEST_F(WifiSettingsTest, WsetAccessPointStoresSoftApOnly) {
  // The station entry is copied first to show that an AP setting leaves it unchanged byte for
  // byte.
  const WifiStoredAp station_before = wifi_section().stored_ap[0];
  ASSERT_EQ(run(QVCmd_WSET, "1,MyAP,02:00:00:00:00:09"), ST_OK);
  EXPECT_EQ(wifi_section().soft_ap.ssid_len, 4);
  EXPECT_EQ(bytes(wifi_section().soft_ap.ssid, 4), "MyAP");
  // No channel was given, so the AP default of 6 is stored.
  EXPECT_EQ(wifi_section().soft_ap.channel, 6);
  EXPECT_EQ(
      bytes(reinterpret_cast<const uint8_t*>(&wifi_section().stored_ap[0]), sizeof(WifiStoredAp)),
      bytes(reinterpret_cast<const uint8_t*>(&station_before), sizeof(WifiStoredAp)));
  for (const DeviceProfile* p : working_and_stored()) {
    EXPECT_STREQ(p->ap_ssid, "MyAP");
    EXPECT_EQ(p->ap_channel, 6);
    EXPECT_EQ(p->wifi_mode, 1);
    // The station SSID keeps the fixture's value.
    EXPECT_STREQ(p->sta_ssid, "TarkoAP");
  }
}

TEST_F(WifiSettingsTest, RepeatingStoredSettingsWritesNoFlash) {
  ASSERT_EQ(run(QVCmd_WSET, "0,MyNet,,6"), ST_OK);
  ASSERT_EQ(run(QVCmd_WSEC, "0,WPA2,12345678"), ST_OK);
  const uint32_t writes = flash_writes();
  g_profile.wifi_mode = 1;  // only the working mode is set back
  EXPECT_EQ(run(QVCmd_WSET, "0,MyNet,,6"), ST_OK);
  EXPECT_EQ(g_profile.wifi_mode, 0);
  g_profile.wifi_mode = 1;
  // The security name is matched without regard to case, so wpa2 repeats the stored WPA2 setting.
  EXPECT_EQ(run(QVCmd_WSEC, "0,wpa2,12345678"), ST_OK);
  EXPECT_EQ(g_profile.wifi_mode, 0);
  // Neither repeat wrote flash, though each set the working mode back to the station.
  EXPECT_EQ(flash_writes(), writes);

  // The same settings with another stored mode are written.
  ASSERT_EQ(run(QVCmd_WSET, "1,TarkoSoftAP,,1"), ST_OK);
  EXPECT_EQ(stored().wifi_mode, 1);
  const uint32_t after_mode = flash_writes();
  EXPECT_GT(after_mode, writes);
  EXPECT_EQ(run(QVCmd_WSET, "0,MyNet,,6"), ST_OK);
  EXPECT_EQ(stored().wifi_mode, 0);
  // Switching the stored mode back also writes, though the station settings are unchanged.
  EXPECT_GT(flash_writes(), after_mode);
}

TEST_F(WifiSettingsTest, FailedWritesAreLoggedAndTheCommandSucceeds) {
  g_profile.msg_level = 3;
  // Every section write fails from here on. Each failure is logged by name at level 3, the Wi-Fi
  // configuration section before the application section, and the working profile still takes the
  // new value.
  fake_dct_fail_writes(true);
  EXPECT_EQ(
      type("AT+WSET=0,Other\r"),
      "wiced_dct_write_wifi_config_section error \r\nwiced_dct_write_app_section error \r\n" + OK_REPLY);
  EXPECT_STREQ(g_profile.sta_ssid, "Other");
  EXPECT_EQ(
      type("AT+WSEC=1,OPEN\r"),
      "wiced_dct_write_wifi_config_section error \r\nwiced_dct_write_app_section error \r\n" + OK_REPLY);
  EXPECT_EQ(uint32_t(g_profile.ap_security), WIFI_SECURITY_OPEN);
}

TEST_F(WifiSettingsTest, QueriesRefuseAnUnknownWorkingMode) {
  // Mode 2 is neither station nor AP, so both queries are refused.
  g_profile.wifi_mode = 2;
  EXPECT_EQ(type("AT+WSET=?\r"), INVALID_REPLY);
  EXPECT_EQ(type("AT+WSEC=?\r"), INVALID_REPLY);
}

// ---- AT+WSEC ---------------------------------------------------------------------

struct WsecCase {
  std::string args;
  StatusCode status;
  uint32_t security;
  std::string key;  // stored key bytes (key length = size)
  std::string query;
};

// A WEP key is stored as a zero byte, the key length, then the key, so the stored length is two
// more than the key's: abcde gives 7.
std::string wep(const std::string& key_bytes) {
  return std::string(1, '\0') + std::string(1, char(key_bytes.size())) + key_bytes;
}

std::string hex_bytes() {
  std::string out;
  for (int i = 0; i < 64; ++i) out.push_back(char(i));
  return out;
}

// WEP takes 5 or 13 characters, or 10 or 26 hex digits giving 5 or 13 bytes, and only for the
// station. The WPA forms need 8 to 63 characters, or 128 hex digits giving 64 bytes. OPEN stores
// as many zero bytes as the key given, up to 64. An empty name stores UNKNOWN with its passphrase;
// abc and abcde are refused there. Queries print no key.
const WsecCase WSEC_CASES[] = {
    {"0,WEP,abcde", ST_OK, WIFI_SECURITY_WEP, wep("abcde"), "0,WEP,\r\n"},
    {"0,wep,abcdefghijklm", ST_OK, WIFI_SECURITY_WEP, wep("abcdefghijklm"), "0,WEP,\r\n"},
    {"0,WEP,0123456789", ST_OK, WIFI_SECURITY_WEP, wep("\x01\x23\x45\x67\x89"), "0,WEP,\r\n"},
    {"0,WEP,00112233445566778899aAbBcC", ST_OK, WIFI_SECURITY_WEP,
     wep(std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc", 13)), "0,WEP,\r\n"},
    {"0,WEP,abcd", ST_INVALID_INPUT, 0, "", ""},
    {"0,WEP,abcdef", ST_INVALID_INPUT, 0, "", ""},
    {"0,WEP,012345678g", ST_INVALID_INPUT, 0, "", ""},
    {"0,WEP,0123456789abcdef01234567", ST_INVALID_INPUT, 0, "", ""},
    {"0,WEP", ST_INVALID_INPUT, 0, "", ""},
    {"1,WEP,abcde", ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA2,1234567", ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA2,12345678", ST_OK, WIFI_SECURITY_WPA2_MIXED, "12345678", "0,WPA2,\r\n"},
    {"0,WPA2," + k63, ST_OK, WIFI_SECURITY_WPA2_MIXED, k63, "0,WPA2,\r\n"},
    {"0,WPA2," + k63 + "p", ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA2," + HEX_128, ST_OK, WIFI_SECURITY_WPA2_MIXED, hex_bytes(), "0,WPA2,\r\n"},
    {"0,WPA2," + HEX_128.substr(1), ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA2," + HEX_128.substr(2) + "zz", ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA2", ST_INVALID_INPUT, 0, "", ""},
    {"0,WPA,\"pass,word\"", ST_OK, WIFI_SECURITY_WPA_TKIP, "pass,word", "0,WPA,\r\n"},
    {"0,wpaaes,12345678", ST_OK, WIFI_SECURITY_WPA_AES, "12345678", "0,WPAAES,\r\n"},
    {"0,WPA2AES,12345678", ST_OK, WIFI_SECURITY_WPA2_AES, "12345678", "0,WPA2AES,\r\n"},
    {"0,WPA2TKIP,12345678", ST_OK, WIFI_SECURITY_WPA2_TKIP, "12345678", "0,WPA2TKIP,\r\n"},
    {"0,OPEN", ST_OK, WIFI_SECURITY_OPEN, "", "0,OPEN,0\r\n"},
    {"0,open,ignored", ST_OK, WIFI_SECURITY_OPEN, std::string(7, '\0'), "0,OPEN,0\r\n"},
    {"0,OPEN," + std::string(64, 'k'), ST_OK, WIFI_SECURITY_OPEN, std::string(64, '\0'),
     "0,OPEN,0\r\n"},
    {"0,OPEN," + std::string(65, 'k'), ST_INVALID_INPUT, 0, "", ""},
    {"0,,passphrase", ST_OK, WIFI_SECURITY_UNKNOWN, "passphrase", "0,,\r\n"},
    {"0,,abc", ST_INVALID_INPUT, 0, "", ""},
    {"0,,abcde", ST_INVALID_INPUT, 0, "", ""},
    {"0,FOO,passphrase", ST_INVALID_INPUT, 0, "", ""},
    {"2,WPA2,passphrase", ST_INVALID_INPUT, 0, "", ""},
    {",WPA2,passphrase", ST_INVALID_INPUT, 0, "", ""},
    {"", ST_INVALID_INPUT, 0, "", ""},
    {"1,wpa2aes,12345678", ST_OK, WIFI_SECURITY_WPA2_AES, "12345678", "1,WPA2AES,\r\n"},
    {"1,,12345678", ST_OK, WIFI_SECURITY_UNKNOWN, "12345678", "1,,\r\n"},
    {"1,OPEN", ST_OK, WIFI_SECURITY_OPEN, "", "1,OPEN,0\r\n"},
};

TEST_F(WifiSettingsTest, WsecKeyFormsInBothSections) {
  for (const WsecCase& c : WSEC_CASES) {
    SetUp();
    const std::string before = ram_image();
    const uint32_t writes = flash_writes();
    EXPECT_EQ(run(QVCmd_WSEC, c.args), c.status) << c.args;
    if (c.status != ST_OK) {
      EXPECT_EQ(ram_image(), before) << c.args;
      EXPECT_EQ(flash_writes(), writes) << c.args;
      continue;
    }
    // The first argument character picks which fields to check: 0 the station, anything else the
    // soft AP.
    const bool station = c.args[0] == '0';
    // The key field is 64 bytes, so the expected key is padded with zeros to that size.
    const std::string key_field = c.key + std::string(64 - c.key.size(), '\0');
    const WifiConfigSection& w = wifi_section();
    EXPECT_EQ(uint32_t(station ? w.stored_ap[0].security : w.soft_ap.security), c.security)
        << c.args;
    EXPECT_EQ(station ? w.stored_ap[0].key_len : w.soft_ap.key_len, c.key.size()) << c.args;
    EXPECT_EQ(bytes(station ? w.stored_ap[0].key : w.soft_ap.key, 64), key_field) << c.args;
    for (const DeviceProfile* p : working_and_stored()) {
      // Setting security also sets the mode in both profiles to the side it was given for.
      EXPECT_EQ(p->wifi_mode, station ? 0 : 1) << c.args;
      EXPECT_EQ(uint32_t(station ? p->sta_security : p->ap_security), c.security) << c.args;
      EXPECT_EQ(station ? p->sta_key_len : p->ap_key_len, c.key.size()) << c.args;
      EXPECT_EQ(bytes(station ? p->sta_key : p->ap_key, 64), key_field) << c.args;
    }
    fake_uart_clear_output();
    EXPECT_EQ(run(QVCmd_WSEC, "?"), ST_OK);
    EXPECT_EQ(output(), c.query) << c.args;
  }
}

TEST_F(WifiSettingsTest, WsecLeavesOtherUnsavedChangesUnsaved) {
  // An unsaved address change: the stored profile must keep the fixture's address while the new
  // key is saved.
  std::strcpy(g_profile.ip_address, "10.9.8.7");
  ASSERT_EQ(run(QVCmd_WSEC, "0,WPA2AES,newsecret"), ST_OK);
  EXPECT_STREQ(stored().ip_address, "192.168.12.101");
  EXPECT_EQ(bytes(stored().sta_key, 9), "newsecret");
}

// ---- AT+WNET ---------------------------------------------------------------------

TEST_F(WifiSettingsTest, WnetStoresAddressesAsParsedAndTheFlagLast) {
  struct Case {
    std::string args;
    StatusCode status;
    std::string query;
  };
  const Case cases[] = {
      {"0,192.168.1.300", ST_INVALID_INPUT, "1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"},
      {"0,192.168.1.3,255.255.0", ST_INVALID_INPUT, "1,192.168.1.3,255.255.255.0,192.168.12.1\r\n"},
      {"2,10.0.0.1", ST_INVALID_INPUT, "1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"},
      {"0, 010.001.002.003 ,255.255.0.0,10.1.2.1", ST_OK, "0,10.1.2.3,255.255.0.0,10.1.2.1\r\n"},
      {",,,192.168.12.254", ST_OK, "1,192.168.12.101,255.255.255.0,192.168.12.254\r\n"},
      {"0", ST_OK, "0,192.168.12.101,255.255.255.0,192.168.12.1\r\n"},
      {"", ST_OK, "1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(run(QVCmd_WNET, c.args), c.status) << c.args;
    fake_uart_clear_output();
    EXPECT_EQ(run(QVCmd_WNET, "?"), ST_OK);
    EXPECT_EQ(output(), c.query) << c.args;
    EXPECT_EQ(flash_writes(), 2u) << c.args;  // the fixture's save and mirror only
  }
}

// ---- AT+WADNS --------------------------------------------------------------------

TEST_F(WifiSettingsTest, WadnsStoresAndAppliesServers) {
  // Spaces after the comma are accepted; the servers are stored and handed to the fake in order.
  EXPECT_EQ(type("AT+WADNS=8.8.8.8, 1.1.1.1\r"), OK_REPLY);
  EXPECT_EQ(type("AT+WADNS=?\r"), "8.8.8.8,1.1.1.1\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().dns_servers, (std::vector<uint32_t>{0x08080808, 0x01010101}));

  // A plain AT+WADNS= applies the stored servers again.
  fake_wifi().dns_servers = {0x7F000001};
  EXPECT_EQ(type("AT+WADNS=\r"), OK_REPLY);
  EXPECT_EQ(fake_wifi().dns_servers, (std::vector<uint32_t>{0x08080808, 0x01010101}));

  // An invalid address: earlier fields are kept, nothing is applied.
  fake_wifi().calls.clear();
  // The first field is stored before the second fails to parse, and the second keeps its old
  // value. Nothing is applied and nothing is written to flash.
  EXPECT_EQ(type("AT+WADNS=9.9.9.9,1.1.1\r"), INVALID_REPLY);
  EXPECT_STREQ(g_profile.dns_server1, "9.9.9.9");
  EXPECT_STREQ(g_profile.dns_server2, "1.1.1.1");
  EXPECT_TRUE(fake_wifi().calls.empty());
  EXPECT_EQ(flash_writes(), 2u);
}

TEST_F(WifiSettingsTest, DnsFieldsThatHoldNoAddressAreNotHandedOn) {
  std::memset(g_profile.dns_server1, 0xFF, sizeof(g_profile.dns_server1));  // erased flash
  std::strcpy(g_profile.dns_server2, "10.0.0.53");
  EXPECT_EQ(type("AT+WADNS=\r"), OK_REPLY);
  EXPECT_EQ(fake_wifi().dns_servers, (std::vector<uint32_t>{0x0A000035}));
  EXPECT_EQ(fake_wifi().calls.front(), "dns_clear");
}

// ---- AT+WREG ---------------------------------------------------------------------

TEST_F(WifiSettingsTest, CountryCodesInTheirOrder) {
  // The table is checked whole and in order, joined by single spaces.
  const char* expected =
      "AF AL DZ AS AO AI AG AR AM AW AU AT AZ BS BH 0B BD BB BY BE BZ BJ BM BT BO BA BW BR IO BN "
      "BG "
      "BF BI KH CM CA CV KY CF TD CL CN CX CO KM CG CD CR CI HR CU CY CZ DK DJ DM DO EC EG SV GQ "
      "ER "
      "EE ET FK FO FJ FI FR GF PF TF GA GM GE DE GH GI GR GD GP GU GT GG GN GW GY HT VA HN HK HU "
      "IS "
      "IN ID IR IQ IE IL IT JM JP JE JO KZ KE KI KR 0A KW KG LA LV LB LS LR LY LI LT LU MO MK MG "
      "MW "
      "MY MV ML MT IM MQ MR MU YT MX FM MD MC MN ME MS MA MZ MM NA NR NP NL AN NC NZ NI NE NG NF "
      "MP "
      "NO OM PK PW PA PG PY PE PH PL PT PR QA RE RO RU RW KN LC PM VC WS MF ST SA SN RS SC SL SG "
      "SK "
      "SI SB SO ZA ES LK SR SZ SE CH SY TW TJ TZ TH TG TO TT TN TR TM TC TV UG UA AE GB US Q2 UM "
      "UY "
      "UZ VU VE VN VG VI WF 0C EH YE ZM ZW";
  std::string table;
  for (const char* code : g_country_codes) table += std::string(table.empty() ? "" : " ") + code;
  EXPECT_EQ(table, expected);
}

TEST_F(WifiSettingsTest, WregRefusesWhatIsNotACode) {
  // Refused: lower case, three letters, one letter, empty, a code not in the table, an inner
  // space, and a lower-case form of a listed code.
  for (const char* args : {"us", "USA", "U", "", "XX", "U S", "0a"}) {
    EXPECT_EQ(run(QVCmd_WREG, args), ST_INVALID_INPUT) << args;
  }
  EXPECT_STREQ(g_profile.country_code, "AU");
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(type("AT+WREG=?\r"), "AU\r\n" + OK_REPLY);
}

TEST_F(WifiSettingsTest, WregStoresEverythingAndRestarts) {
  // Codes from the middle and the end of the table, and entries that start with a digit or Q.
  for (const char* code : {"US", "Q2", "0A", "ZW"}) {
    SetUp();
    std::strcpy(g_profile.ip_address, "10.1.1.1");  // an unsaved AT+WNET change
    // A valid code saves and then requests a board reset, which the fake raises as FakeSystemReset
    // after OK has been printed.
    EXPECT_THROW(run(QVCmd_WREG, code), FakeSystemReset) << code;
    EXPECT_EQ(output(), OK_REPLY);
    EXPECT_STREQ(stored().country_code, code);
    // The whole working profile is saved, unlike with AT+WSET and AT+WSEC, so the unsaved address
    // reaches the stored profile too.
    EXPECT_STREQ(stored().ip_address, "10.1.1.1");
    // The section holds the two characters as one value, first character low: US gives 85 + 256 ×
    // 83 = 21333.
    EXPECT_EQ(uint32_t(wifi_section().country_code),
              uint32_t(uint8_t(code[0])) + 256u * uint8_t(code[1]));
    EXPECT_EQ(fake_board_reset_requests(), 1u);
  }
}

}  // namespace
