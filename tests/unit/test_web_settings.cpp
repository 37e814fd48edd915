// The serial, station, serial-to-Wi-Fi and access-point setting requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "unit/web_fixture.h"
#include "wifi/wifi_security.h"

namespace {

// ---- serial setting ----------------------------------------------------------

const std::string SERIAL_SUCCESS =
    "<p class=\"ok\">Success:Tarko310 will be restart. Web Server stopped</p>"
    "<script>WiFi20_Reset();</script>\r\n";

struct SerialCase {
  const char* name;
  std::string query;
  bool stored;  // 9600 baud (and the other values) stored
};

// Each row starts from factory defaults saved to the store, so a rejected query leaves 115200 baud
// in both the working and the stored copy and a valid one leaves 9600 in both. The reply text is
// the same success fragment for every row, rejected or not, so only the stored values and the
// write count tell the outcomes apart.
TEST_F(WebTest, SerialSettingStoresValidValuesThroughUsetWithoutRestart) {
  // Fields may come in any order. A query is refused if any field is missing or empty, a stop-bit
  // value is out of range, a value holds a comma or a quote, the rate text is longer than eleven
  // characters ("000000009600" is twelve), or any other value is longer than three ("NONE" is
  // four).
  const SerialCase cases[] = {
      {"valid", "BR:9600/PR:N/WL:8/SB:1/FC:N^", true},
      {"fields in another order", "FC:N/SB:1/WL:8/PR:N/BR:9600^", true},
      {"stop bits 3", "BR:9600/PR:N/WL:8/SB:3/FC:N^", false},
      {"missing flow control", "BR:9600/PR:N/WL:8/SB:1^", false},
      {"empty parity", "BR:9600/PR:/WL:8/SB:1/FC:N^", false},
      {"comma inside a value", "BR:9600/PR:N/WL:8/SB:1/FC:N,X^", false},
      {"quote inside a value", "BR:9600/PR:N/WL:8/SB:1/FC:\"N^", false},
      {"rate over eleven digits", "BR:000000009600/PR:N/WL:8/SB:1/FC:N^", false},
      {"value over three characters", "BR:9600/PR:N/WL:8/SB:1/FC:NONE^", false},
      {"empty query", "", false},
  };
  for (const SerialCase& c : cases) {
    // Defaults plus a save undo the 9600 left by an earlier row, so each row starts with 115200 in
    // both copies.
    QVProfile_SetDefaults();
    QVProfile_Save();
    // This is a snapshot, so the check below can demand exactly one extra write on success and
    // none on refusal.
    const uint32_t writes = fake_dct_write_count(DCT_APP_SECTION);
    fake_uart_clear_output();
    EXPECT_EQ(serve_logged_in(QVWeb_SerialSetting, c.query), SERIAL_SUCCESS) << c.name;
    // The expected rate is 9600 for stored rows and 115200 for refused rows, the value the
    // defaults leave.
    const uint32_t rate = c.stored ? 9600u : 115200u;
    EXPECT_EQ(g_profile.uart_config.baud_rate, rate) << c.name;
    EXPECT_EQ(stored().uart_config.baud_rate, rate) << c.name;
    EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes + (c.stored ? 1u : 0u)) << c.name;
    // No reset is requested, though the reply announces a restart.
    EXPECT_EQ(fake_board_reset_requests(), 0u) << c.name;
    EXPECT_EQ(fake_uart_output(), "") << c.name;  // no status line on the serial link
  }
}

// Shows how tokens turn into stored register values: PR:E gives 0x0400, WL:8 gives 0x1000, SB:2
// gives 0x2000 and FC:HW gives 0x0300.
TEST_F(WebTest, SerialSettingWithHardwareFlowAndEvenParity) {
  serve_logged_in(QVWeb_SerialSetting, "BR:57600/PR:E/WL:8/SB:2/FC:HW^");
  EXPECT_EQ(stored().uart_config.baud_rate, 57600u);
  EXPECT_EQ(stored().uart_config.parity, 0x0400);
  EXPECT_EQ(stored().uart_config.word_length, 0x1000);
  EXPECT_EQ(stored().uart_config.stop_bits, 0x2000);
  EXPECT_EQ(stored().uart_config.hw_flow_control, 0x0300);
}

// A query of about 530 characters does not fit the handler's buffer. Unlike a bad value inside the
// buffer, it gets the failure fragment instead of the success text, and the store keeps 115200.
TEST_F(WebTest, SerialSettingQueryOverItsBufferIsRefused) {
  const std::string body =
      serve_logged_in(QVWeb_SerialSetting, "BR:9600/PR:N/WL:8/SB:1/FC:N/" + std::string(500, 'z') + "^");
  EXPECT_EQ(body, "<p class=\"fail\">Fail:Setting value is wrong</p>\r\n");
  EXPECT_EQ(stored().uart_config.baud_rate, 115200u);
}

// ---- station setting ------------------------------------------------------------

struct StationCase {
  // Identifies the row in failure messages.
  const char* name;
  std::string query;
  // When true, the row expects the success page with a Next_Step button and exactly one store
  // write. When false, it expects the failure fragment and no write.
  bool ok;
  // This is the expected stored DHCP flag: 1 for DHCP, 0 for static.
  uint8_t dhcp;
  const char* ip;
};

// The DH value is matched as a leading part of a word. "D" selects DHCP, while "ST" and even an
// empty value select static. Longer text, other words and lower case are refused. A refusal
// anywhere drops the whole request, even after good fields ("good fields then a bad one"). An
// empty query still succeeds and writes. An address text of sixteen characters is refused even
// though its numbers are valid.
TEST_F(WebTest, StationSettingReadsAddressingAndAddresses) {
  const StationCase cases[] = {
      {"DHCP", "DH:DHCP/^", true, 1, "192.168.12.101"},
      {"leading part of DHCP", "DH:D^", true, 1, "192.168.12.101"},
      {"static", "DH:STATIC/WI:10.0.0.7/GI:10.0.0.1/SM:255.0.0.0^", true, 0, "10.0.0.7"},
      {"leading part of STATIC", "DH:ST^", true, 0, "192.168.12.101"},
      {"empty value selects static", "DH:^", true, 0, "192.168.12.101"},
      {"longer than STATIC", "DH:STATICX^", false, 1, "192.168.12.101"},
      {"another word", "DH:AUTO^", false, 1, "192.168.12.101"},
      {"lower case", "DH:dhcp^", false, 1, "192.168.12.101"},
      {"bad address", "DH:STATIC/WI:10.0.0^", false, 1, "192.168.12.101"},
      {"address over 255", "DH:STATIC/WI:10.0.0.256^", false, 1, "192.168.12.101"},
      {"empty address", "DH:STATIC/WI:^", false, 1, "192.168.12.101"},
      {"address text over 15", "DH:STATIC/WI:010.000.000.0007^", false, 1, "192.168.12.101"},
      {"good fields then a bad one", "WI:10.0.0.9/DH:NONE^", false, 1, "192.168.12.101"},
      {"no fields", "", true, 1, "192.168.12.101"},
      {"unknown keys ignored", "XX:1/DH:DHCP^", true, 1, "192.168.12.101"},
      {"over the work buffer", "DH:STATIC/" + std::string(1100, 'z') + "^", false, 1,
       "192.168.12.101"},
  };
  for (const StationCase& c : cases) {
    // Saving the untouched working copy again puts DHCP and the default address back in the store
    // before each row.
    QVProfile_Save();
    const uint32_t writes = fake_dct_write_count(DCT_APP_SECTION);
    const std::string body = serve_logged_in(QVWeb_StationConfig, c.query);
    if (c.ok) {
      EXPECT_NE(body.find("Success"), std::string::npos) << c.name;
      EXPECT_NE(body.find("location.href='../config/scan_page_outer.html'"), std::string::npos);
      EXPECT_NE(body.find("value=\"Next_Step\""), std::string::npos) << c.name;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes + 1) << c.name;
    } else {
      EXPECT_NE(body.find(SETTING_FAIL), std::string::npos) << c.name;
      EXPECT_EQ(body.find("Next_Step"), std::string::npos) << c.name;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes) << c.name;
    }
    // Both outcomes carry the Setting button that runs s2w_config_station again.
    EXPECT_NE(body.find("value=\"Setting\" onclick=\"s2w_config_station()\""), std::string::npos)
        << c.name;
    EXPECT_EQ(stored().dhcp_enabled, c.dhcp) << c.name;
    EXPECT_STREQ(stored().ip_address, c.ip) << c.name;
    EXPECT_EQ(g_profile.dhcp_enabled, 1) << c.name;  // the working copy is not touched
  }
}

// A static request writes IP, gateway and mask into the stored profile and clears its DHCP flag.
TEST_F(WebTest, StationSettingStoresAllThreeAddresses) {
  serve_logged_in(QVWeb_StationConfig, "DH:STATIC/WI:172.16.5.20/GI:172.16.5.1/SM:255.255.0.0^");
  EXPECT_STREQ(stored().ip_address, "172.16.5.20");
  EXPECT_STREQ(stored().gateway, "172.16.5.1");
  EXPECT_STREQ(stored().subnet_mask, "255.255.0.0");
  EXPECT_EQ(stored().dhcp_enabled, 0);
}

// ---- serial-to-Wi-Fi setting -----------------------------------------------------

struct S2wCase {
  const char* name;
  // This query always ends in '^', the terminator every handler here expects.
  std::string query;
  bool stored;
  const char* next_page;  // nullptr: empty body on success or the failure fragment
  // This is the expected stored mode: 0 for station, 1 for access point.
  uint8_t wifi_mode;
  uint8_t dhcp;
};

// CM picks the next page, and MD sets the mode only once CM is known. That is why "MD:AP" before
// CM leaves mode 0 and the station page. WPS PIN ignores MD. An unknown method still stores but
// answers an empty body. Ports must be 1 to 65535, and 4294967297 (2^32+1) is refused rather than
// wrapped. Protocol text is limited to three characters, and method and mode text to nineteen.
TEST_F(WebTest, SerialToWifiSettingStoresTheSocketAndTheMode) {
  const std::string base = "PT:TCN/DI:192.168.12.50/DP:6000/SP:7000/";
  const S2wCase cases[] = {
      {"station", base + "CM:conn_setting/MD:STATION^", true, "../s2web/conn_setting_station.html", 0, 1},
      {"access point", base + "CM:conn_setting/MD:AP^", true, "../s2web/conn_setting_apmode.html", 1, 1},
      {"WPS push button", base + "CM:wps_pbc/MD:STATION^", true, "../s2web/wps_pbc.html", 0, 1},
      {"WPS PIN", base + "CM:wps_pin/MD:anything^", true, "../s2web/wps_pin.html", 0, 1},
      {"other method: empty body", base + "CM:other/MD:AP^", true, nullptr, 0, 1},
      {"mode before method does nothing", base + "MD:AP/CM:conn_setting^", true,
       "../s2web/conn_setting_station.html", 0, 1},
      {"bad mode", base + "CM:conn_setting/MD:MESH^", false, nullptr, 0, 1},
      {"remote port 0", "PT:TCN/DI:192.168.12.50/DP:0/SP:7000/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"local port 65536", "PT:TCN/DI:192.168.12.50/DP:1/SP:65536/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"port that wraps", "DP:4294967297/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"port not a number", "DP:80x/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"bad remote address", "DI:192.168.12/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"protocol over 3", "PT:TCPN/CM:conn_setting/MD:AP^", false, nullptr, 0, 1},
      {"method over 19", "CM:" + std::string(20, 'm') + "/MD:AP^", false, nullptr, 0, 1},
      {"mode over 19", "CM:conn_setting/MD:" + std::string(20, 'A') + "^", false, nullptr, 0, 1},
  };
  for (const S2wCase& c : cases) {
    // This puts the store back in step with the working copy, so each row starts with open type
    // "O" and remote port 0.
    QVProfile_Save();
    const uint32_t writes = fake_dct_write_count(DCT_APP_SECTION);
    const std::string body = serve_logged_in(QVWeb_S2wConfig, c.query);
    if (c.stored) {
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes + 1) << c.name;
      // Every stored request marks the socket as one to open ("S"), which the link-up routine acts
      // on.
      EXPECT_STREQ(stored().scon_open_type, "S") << c.name;
      EXPECT_EQ(stored().wifi_mode, c.wifi_mode) << c.name;
      if (c.next_page != nullptr) {
        EXPECT_NE(body.find("Success"), std::string::npos) << c.name;
        EXPECT_NE(body.find(std::string("location.href='") + c.next_page + "'"), std::string::npos)
            << c.name << body;
        EXPECT_NE(body.find("value=\"Setting\" onclick=\"s2w_config()\""), std::string::npos);
      } else {
        // This covers the "other" method: it is stored, but no page is sent back.
        EXPECT_EQ(body, "") << c.name;
      }
    } else {
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes) << c.name;
      EXPECT_NE(body.find(SETTING_FAIL), std::string::npos) << c.name;
      EXPECT_NE(body.find("onclick=\"s2w_config()\""), std::string::npos) << c.name;
      // On refusal no field of the socket setting reaches the store.
      EXPECT_STREQ(stored().scon_open_type, "O") << c.name;
      EXPECT_EQ(stored().scon_remote_port, 0) << c.name;
    }
  }
}

// Port bounds 1 and 65535 are accepted. Only the stored copy changes: the working copy keeps open
// type "O".
TEST_F(WebTest, SerialToWifiSettingStoresEveryValue) {
  // The DHCP flag is cleared straight in the store, so the check below sees the WPS request set it
  // again.
  writable_stored().dhcp_enabled = 0;
  serve_logged_in(QVWeb_S2wConfig, "PT:USN/DI:10.1.2.3/DP:65535/SP:1/CM:wps_pbc/MD:STATION^");
  EXPECT_STREQ(stored().scon_sock_type, "USN");
  EXPECT_STREQ(stored().scon_remote_ip, "10.1.2.3");
  EXPECT_EQ(stored().scon_remote_port, 65535);
  EXPECT_EQ(stored().scon_local_port, 1);
  EXPECT_EQ(stored().dhcp_enabled, 1);  // WPS set-up uses DHCP
  EXPECT_STREQ(g_profile.scon_open_type, "O");
}

// ---- access point setting ---------------------------------------------------------

struct ApCase {
  const char* name;
  std::string query;
  bool ok;
  // nullptr skips the SSID check, for the row whose 32-character SSID is awkward to spell out.
  const char* ssid;
  uint32_t security;
  // These are the expected stored key bytes, compared over ap_key_len rather than as a C string.
  std::string key;
  uint8_t key_len;
};

// Security names are matched without regard to case. OPEN drops any key given, and a key that
// comes before SS is dropped as well. WPA keys must be 8 to 64 characters, while a 5-character WEP
// key is kept as given. SSIDs up to 32 characters are accepted. Any refusal keeps the stored SSID,
// WPA2 mixed security and the 8-character key the store holds before each row.
TEST_F(WebTest, AccessPointSettingStoresNameSecurityKeyAndAddresses) {
  // This is the key the store holds before each row, which every refused row expects to find
  // unchanged.
  const std::string factory_key = "90817263";
  const ApCase cases[] = {
      {"WPA2 AES", "SD:MyAP/SS:WPA2AES/PK:supersecret^", true, "MyAP", WIFI_SECURITY_WPA2_AES,
       "supersecret", 11},
      {"lower-case security", "SD:MyAP/SS:wpa2tkip/PK:supersecret^", true, "MyAP",
       WIFI_SECURITY_WPA2_TKIP, "supersecret", 11},
      {"open with a key given", "SD:Open/SS:OPEN/PK:ignored^", true, "Open", WIFI_SECURITY_OPEN, "", 0},
      {"key without security first", "SD:K/PK:lost-key^", true, "K", WIFI_SECURITY_WPA2_MIXED, "", 0},
      {"64-character key", "SS:WPA2/PK:" + std::string(64, 'a') + "^", true, "TarkoSoftAP",
       WIFI_SECURITY_WPA2_MIXED, std::string(64, 'a'), 64},
      {"WEP key as given", "SS:WEP/PK:abcde^", true, "TarkoSoftAP", WIFI_SECURITY_WEP, "abcde", 5},
      {"32-character SSID", "SD:" + std::string(32, 's') + "^", true, nullptr,
       WIFI_SECURITY_WPA2_MIXED, factory_key, 8},
      {"33-character SSID", "SD:" + std::string(33, 's') + "^", false, "TarkoSoftAP",
       WIFI_SECURITY_WPA2_MIXED, factory_key, 8},
      {"unknown security", "SS:WPA3/PK:supersecret^", false, "TarkoSoftAP", WIFI_SECURITY_WPA2_MIXED,
       factory_key, 8},
      {"key over 64", "SS:WPA2/PK:" + std::string(65, 'a') + "^", false, "TarkoSoftAP",
       WIFI_SECURITY_WPA2_MIXED, factory_key, 8},
      {"WPA key under 8", "SS:WPA2/PK:short^", false, "TarkoSoftAP", WIFI_SECURITY_WPA2_MIXED,
       factory_key, 8},
      {"bad address", "SD:X/WI:1.2.3^", false, "TarkoSoftAP", WIFI_SECURITY_WPA2_MIXED, factory_key, 8},
  };
  for (const ApCase& c : cases) {
    QVProfile_Save();
    const uint32_t writes = fake_dct_write_count(DCT_APP_SECTION);
    const std::string body = serve_logged_in(QVWeb_ApConfig, c.query);
    if (c.ok) {
      // The success reply here announces a restart without the "Web Server stopped" part of the
      // serial reply.
      EXPECT_EQ(body,
                "<p class=\"ok\">Success:Tarko310 will be restart</p>"
                "<script>WiFi20_Reset();</script>\r\n")
          << c.name;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes + 1) << c.name;
    } else {
      EXPECT_NE(body.find(SETTING_FAIL), std::string::npos) << c.name;
      // A refusal offers the Set AP button again and a link back to the connection settings page.
      EXPECT_NE(body.find("value=\"Set AP\" onclick=\"s2w_config_ap()\""), std::string::npos);
      EXPECT_NE(body.find("location.href='../s2web/conn_setting.html#conn_setting'"),
                std::string::npos);
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes) << c.name;
    }
    if (c.ssid != nullptr) EXPECT_STREQ(stored().ap_ssid, c.ssid) << c.name;
    EXPECT_EQ(stored().ap_security, c.security) << c.name;
    EXPECT_EQ(stored().ap_key_len, c.key_len) << c.name;
    // ap_key is a byte array, so it is read as characters for comparison.
    const char* key = reinterpret_cast<const char*>(stored().ap_key);
    EXPECT_EQ(std::string(key, stored().ap_key_len), c.key) << c.name;
    // When no key is kept, all 64 key bytes must be zero, not just the length, so nothing of the
    // earlier key remains.
    if (c.key.empty()) EXPECT_EQ(std::string(key, 64), std::string(64, '\0')) << c.name;
  }
}

// The access-point request writes its addresses into the same IP, gateway and mask fields the
// station request uses. It changes the stored copy only, so the working SSID stays the factory
// one.
TEST_F(WebTest, AccessPointSettingStoresItsAddresses) {
  serve_logged_in(QVWeb_ApConfig,
                  "SD:Tarko310_AP/WI:192.168.50.1/GI:192.168.50.1/SM:255.255.255.0/SS:OPEN/PK:^");
  EXPECT_STREQ(stored().ap_ssid, "Tarko310_AP");
  EXPECT_STREQ(stored().ip_address, "192.168.50.1");
  EXPECT_STREQ(stored().gateway, "192.168.50.1");
  EXPECT_STREQ(stored().subnet_mask, "255.255.255.0");
  EXPECT_STREQ(g_profile.ap_ssid, "TarkoSoftAP");
}

}  // namespace
