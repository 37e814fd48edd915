// Restart, WPS start, the scan results list and the Join request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit/web_fixture.h"
#include "unit/wifi_fixture.h"
#include "wifi/wifi_security.h"

namespace {

// ---- restart and WPS ----------------------------------------------------------

TEST_F(WebTest, ResetRestartsALoggedInBrowsersModule) {
  EXPECT_THROW(serve_logged_in(QVWeb_Reset, ""), FakeSystemReset);
  EXPECT_EQ(fake_board_reset_requests(), 1u);
}

TEST_F(WebTest, WpsStartsTheMethodOfTheQueryThenRestarts) {
  const struct {
    std::string query;
    WifiWpsMode mode;
    std::string pin;  // handed to the enrollee
  } cases[] = {
      {"", WIFI_WPS_PUSH_BUTTON, "00000000"},
      {"pin=", WIFI_WPS_PUSH_BUTTON, "00000000"},
      {"pin=30528149", WIFI_WPS_PIN, "30528149"},
      {"pin=1234&x=1", WIFI_WPS_PIN, "1234"},
      {"pin=12\nmore", WIFI_WPS_PIN, "12"},
      {"PIN=1234", WIFI_WPS_PUSH_BUTTON, "00000000"},
      {" HTTP/1.1\r\nHost: m\r\n", WIFI_WPS_PUSH_BUTTON, "00000000"},
  };
  for (const auto& c : cases) {
    fake_wifi_reset();
    fake_wifi().wps_credential.ssid_len = 3;
    std::memcpy(fake_wifi().wps_credential.ssid, "Wps", 3);
    EXPECT_THROW(serve_logged_in(QVWeb_WpsGo, c.query), FakeSystemReset) << c.query;
    EXPECT_EQ(fake_wifi().wps_mode, c.mode) << c.query;
    EXPECT_EQ(fake_wifi().wps_pin, c.pin) << c.query;
    EXPECT_STREQ(stored().sta_ssid, "Wps") << c.query;
    EXPECT_EQ(stored().sta_channel, 0) << c.query;
  }
}

TEST_F(WebTest, WpsFailureIsLoggedAndStillRestarts) {
  g_profile.msg_level = 3;
  fake_wifi().wps_result = 7;
  EXPECT_THROW(serve_logged_in(QVWeb_WpsGo, ""), FakeSystemReset);
  EXPECT_NE(fake_uart_output().find("Request WPS Fail, Status : 7\r\n"), std::string::npos);
  EXPECT_STREQ(stored().sta_ssid, "TarkoAP");
  EXPECT_EQ(stored().sta_channel, 6);
}

TEST_F(WebTest, WpsPinLongerThanEightIsRefusedWithoutLeaving) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Home");
  EXPECT_EQ(serve_logged_in(QVWeb_WpsGo, "pin=123456789"),
            "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n");
  EXPECT_TRUE(fake_wifi().up[WIFI_STA_INTERFACE]);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
}

// ---- scan results -------------------------------------------------------------------

const std::string SCAN_HEAD =
    "<form onsubmit=\"return false;\"><div class=\"field\">"
    "<label for=\"ap0\">Password of the network</label>"
    "<input type=\"password\" id=\"ap0\" name=\"ap0\" maxlength=\"64\"></div>"
    "<div class=\"actions\"><input type=\"button\" class=\"secondary\" value=\"Rescan\""
    " onclick=\"location.reload()\"></div>"
    "<table class=\"list\"><tr><th></th><th>Network Name</th><th>Signal</th></tr>\r\n";
const std::string SCAN_END = "</table></form>\r\n";

TEST_F(WebTest, ScanWithoutNetworksAnswersHeadAndEnd) {
  EXPECT_EQ(serve(QVWeb_ScanResults, ""), SCAN_HEAD + SCAN_END);
  EXPECT_EQ(fake_wifi().scans_started, 1u);
}

TEST_F(WebTest, ScanThatCannotStartSaysSo) {
  fake_wifi().scan_start_result = WIFI_ERROR;
  EXPECT_EQ(serve(QVWeb_ScanResults, ""),
            SCAN_HEAD + SCAN_END + "<p class=\"fail\">Fail:Scan could not be started</p>\r\n");
}

TEST_F(WebTest, ScanRowsCarryTheirVariablesInOrder) {
  fake_wifi().scan_results = {
      scan_result("Home", 0xA1, 6, WIFI_SECURITY_WPA2_MIXED, 0, -54),
      scan_result("Cafe", 0x0B, 11, WIFI_SECURITY_OPEN, 0, -55),
  };
  const std::string body = serve(QVWeb_ScanResults, "");
  const std::string row0 =
      "<tr><td><input type=\"button\" class=\"joinbtn\" value=\"Join\"></td>"
      "<td class=\"SSIDtd\"></td><td class=\"RSSItd\"></td></tr><script>"
      "var elem_num = 0;\n var SSID = \"Home\";\n var RSSIstr  = \"Good\";\n"
      " var SEC = 4194310;\n var CH  = 6;\n var BSSID  = \"0211223344A1\";\n";
  const std::string row1_vars =
      "<script>var elem_num = 1;\n var SSID = \"Cafe\";\n var RSSIstr  = \"Poor\";\n"
      " var SEC = 0;\n var CH  = 11;\n var BSSID  = \"02112233440B\";\n";
  ASSERT_EQ(body.substr(0, SCAN_HEAD.size()), SCAN_HEAD);
  EXPECT_EQ(body.find(row0), SCAN_HEAD.size());
  EXPECT_NE(body.find(row1_vars), std::string::npos);
  EXPECT_NE(body.find(" row_cells[0].onclick = do_conn.bind(null, SSID, SEC, CH, BSSID);\n"),
            std::string::npos);
  EXPECT_EQ(body.substr(body.size() - SCAN_END.size()), SCAN_END);
}

TEST_F(WebTest, ScanSignalWords) {
  const struct {
    int16_t rssi;
    const char* word;
  } cases[] = {{-100, "Very Poor"}, {-85, "Very Poor"}, {-84, "Poor"}, {-55, "Poor"},
               {-54, "Good"},       {-40, "Good"},      {-39, "Excellent"}, {-10, "Excellent"}};
  for (const auto& c : cases) {
    fake_wifi().scan_results = {scan_result("N", 1, 1, WIFI_SECURITY_OPEN, 0, c.rssi)};
    const std::string body = serve(QVWeb_ScanResults, "");
    EXPECT_NE(body.find(std::string(" var RSSIstr  = \"") + c.word + "\";\n"), std::string::npos)
        << c.rssi;
  }
}

TEST_F(WebTest, ScanShowsAnHostileSsidOnlyAsText) {
  fake_wifi().scan_results = {scan_result("\";alert(1)//</script>", 2, 1)};
  fake_wifi().scan_results[0].security = 0x80000000u;
  const std::string body = serve(QVWeb_ScanResults, "");
  EXPECT_NE(body.find(" var SSID = \"\\x22;alert(1)//\\x3C/script\\x3E\";\n"), std::string::npos);
  EXPECT_NE(body.find(" var SEC = -2147483648;\n"), std::string::npos);
  EXPECT_EQ(body.find("</script>\"</script>"), std::string::npos);
}

// ---- connect ------------------------------------------------------------------------

struct ConnectCase {
  const char* name;
  std::string query;
  std::string ssid;
  uint32_t security;
  std::string key;  // stored key bytes
};

TEST_F(WebTest, ConnectStoresTheNetworkSetsConfiguredAndRestarts) {
  const ConnectCase cases[] = {
      {"WPA2", "as0=Home&at0=4194310&ap0=pass-phrase", "Home", WIFI_SECURITY_WPA2_MIXED, "pass-phrase"},
      {"open", "as0=Cafe&at0=0&ap0=", "Cafe", WIFI_SECURITY_OPEN, ""},
      {"empty query", "", "", 0, ""},
      {"other indices fill entry 0", "as3=Net&at4=4194308&ap1=abcdefgh", "Net", WIFI_SECURITY_WPA2_AES,
       "abcdefgh"},
      {"WEP 5 characters", "as0=W&at0=1&ap0=abcde", "W", 1, std::string("\0\x05" "abcde", 7)},
      {"WEP 13 characters", "as0=W&at0=1&ap0=abcdefghijklm", "W", 1,
       std::string("\0\x0D" "abcdefghijklm", 15)},
      {"WEP 10 hex digits", "as0=W&at0=32769&ap0=0A1b2C3d4E", "W", 0x8001,
       std::string("\0\x05\x0A\x1B\x2C\x3D\x4E", 7)},
      {"WEP 26 hex digits", "as0=W&at0=1&ap0=" + std::string(26, 'f'), "W", 1,
       std::string("\0\x0D", 2) + std::string(13, '\xFF')},
      {"64-character key", "as0=N&at0=4194310&ap0=" + std::string(64, 'k'), "N",
       WIFI_SECURITY_WPA2_MIXED, std::string(64, 'k')},
      {"32-byte SSID", "as0=" + std::string(32, 's') + "&at0=0", std::string(32, 's'), 0, ""},
      {"value ends at a line feed", "as0=Net\nat0=5", "Net", 0, ""},
  };
  for (const ConnectCase& c : cases) {
    QVProfile_Save();
    QVProfile_SyncWifiConfig();
    EXPECT_THROW(serve_logged_in(QVWeb_Connect, c.query), FakeSystemReset) << c.name;
    const WifiStoredAp& e = wifi_section().stored_ap[0];
    EXPECT_EQ(wifi_section().device_configured, 1) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.ssid), e.ssid_len), c.ssid) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(e.security), c.security) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.key), e.key_len), c.key) << c.name;
    EXPECT_EQ(e.channel, 0) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.bssid), 6), std::string(6, '\0'));
    EXPECT_EQ(std::string(stored().sta_ssid), c.ssid) << c.name;
    EXPECT_EQ(stored().sta_security, c.security) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored().sta_key), stored().sta_key_len),
              c.key)
        << c.name;
    EXPECT_EQ(stored().wifi_mode, 0) << c.name;
    EXPECT_EQ(stored().sta_channel, 0) << c.name;
    EXPECT_STREQ(stored().sta_bssid, "") << c.name;
  }
}

TEST_F(WebTest, ConnectKeepsTheOtherStoredAccessPoints) {
  WifiConfigSection& section = *reinterpret_cast<WifiConfigSection*>(
      fake_dct_section(DCT_WIFI_CONFIG_SECTION));
  section.stored_ap[1].ssid_len = 5;
  std::memcpy(section.stored_ap[1].ssid, "Other", 5);
  EXPECT_THROW(serve_logged_in(QVWeb_Connect, "as0=Home&at0=0"), FakeSystemReset);
  EXPECT_EQ(wifi_section().stored_ap[1].ssid_len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wifi_section().stored_ap[1].ssid), 5), "Other");
  EXPECT_STREQ(reinterpret_cast<const char*>(wifi_section().soft_ap.ssid), "TarkoSoftAP");
}

TEST_F(WebTest, ConnectRequestsThatChangeNothing) {
  const struct {
    const char* name;
    std::string query;
    std::string body;
  } cases[] = {
      {"index digit 5", "as5=Home&at0=0", ""},
      {"later index digit 9", "as0=Home&at0=0&ap9=x", ""},
      {"bad hex digit in a WEP key", "as0=W&at0=1&ap0=0A1b2C3d4G", ""},
      {"WEP key of 6", "as0=W&at0=1&ap0=abcdef", "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n"},
      {"WEP key of 0", "as0=W&at0=1&ap0=", "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n"},
      {"SSID of 33", "as0=" + std::string(33, 's'), "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n"},
      {"key of 65", "as0=N&at0=4194310&ap0=" + std::string(65, 'k'),
       "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n"},
      {"security not a number", "as0=N&at0=WPA2", "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n"},
  };
  for (const auto& c : cases) {
    const std::string image = stored_image();
    const std::string wifi = wifi_image();
    const uint32_t writes = flash_writes();
    EXPECT_EQ(serve_logged_in(QVWeb_Connect, c.query), c.body) << c.name;
    EXPECT_EQ(flash_writes(), writes) << c.name;
    EXPECT_EQ(stored_image(), image) << c.name;
    EXPECT_EQ(wifi_image(), wifi) << c.name;
    EXPECT_EQ(fake_board_reset_requests(), 0u) << c.name;
  }
}

}  // namespace
