// Association and link events: AT+WJOIN (station with DHCP or static
// addresses, security discovery, access point), AT+WLEAVE, the link-up and
// link-down routines and the start-up join.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/monitor.h"
#include "serial/serial.h"
#include "unit/wifi_fixture.h"

namespace {

class WifiLinkTest : public WifiTest {
 protected:
  // The LEDs are driven low to light, so level 0 means lit.
  static bool link_led_lit() { return fake_board_gpio_level(BOARD_GPIO_LINK_LED) == 0; }
  static bool data_led_lit() { return fake_board_gpio_level(BOARD_GPIO_DATA_LED) == 0; }

  // This puts the data path into a busy state with nonzero values and both LEDs lit, so a later
  // reset is visible in every field.
  static void enter_data_mode() {
    g_data_mode = 1;
    g_cur_scid = 3;
    g_dmode_channel = 1;
    g_tx_len = 100;
    board_gpio_output_low(BOARD_GPIO_DATA_LED);
    board_gpio_output_low(BOARD_GPIO_LINK_LED);
  }

  // These are the values the link-down path must leave behind: data mode off, no current socket,
  // no channel, nothing pending to send, and both LEDs dark.
  static void expect_link_state_reset() {
    EXPECT_EQ(g_data_mode.load(), 0);
    EXPECT_EQ(g_cur_scid.load(), SCID_NONE);
    EXPECT_EQ(g_dmode_channel.load(), 0);
    EXPECT_EQ(g_tx_len.load(), 0u);
    EXPECT_FALSE(link_led_lit());
    EXPECT_FALSE(data_led_lit());
  }
};

// These are the address lines printed for the fake's default station DHCP lease.
const std::string DHCP_ADDRESSES = "  IP Addr    : 127.0.1.2\r\n  Gateway    : 127.0.1.1\r\n";

// ---- AT+WJOIN --------------------------------------------------------------------

TEST_F(WifiLinkTest, JoinWithDhcpShowsTheLinkBeforeTheResult) {
  // The link-up event is printed before the address lines and the OK. The station is brought up
  // with DHCP (arguments 0 0), and the fake records that call.
  EXPECT_EQ(type("AT+WJOIN\r"), LINK_UP_TEXT + DHCP_ADDRESSES + OK_REPLY);
  EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{"network_up 0 0"}));
  EXPECT_TRUE(link_led_lit());
  EXPECT_EQ(QVLink_IsUp(), 1u);

  g_profile.msg_level = 1;  // the event stays, the address lines and the result go
  // Taking the station down again stops the second join from answering "Already Associated".
  fake_wifi_set_up(WIFI_STA_INTERFACE, false);
  EXPECT_EQ(type("AT+WJOIN\r"), LINK_UP_TEXT);
}

// A failed network_up gives ERROR, no link-up text, and leaves the link LED dark.
TEST_F(WifiLinkTest, JoinThatFailsReportsAnErrorAndNoLink) {
  fake_wifi().network_up_result = WIFI_ERROR;
  EXPECT_EQ(type("AT+WJOIN\r"), ERROR_REPLY);
  EXPECT_FALSE(link_led_lit());
  EXPECT_EQ(QVLink_IsUp(), 0u);
}

TEST_F(WifiLinkTest, JoinWithStaticAddressesSetsTheDnsServersEvenOnFailure) {
  ASSERT_EQ(type("AT+WNET=0,10.1.2.3,255.255.0.0,10.1.2.1\r"), OK_REPLY);
  std::strcpy(g_profile.dns_server1, "10.1.2.53");
  std::strcpy(g_profile.dns_server2, "9.9.9.9");
  for (int32_t result : {WIFI_SUCCESS, WIFI_ERROR}) {
    // Each pass starts with the station down and an empty call log.
    fake_wifi_set_up(WIFI_STA_INTERFACE, false);
    fake_wifi().calls.clear();
    fake_wifi().network_up_result = result;
    const std::string answer = type("AT+WJOIN\r");
    EXPECT_EQ(answer, result == WIFI_SUCCESS
                          ? LINK_UP_TEXT + "  IP Addr    : 10.1.2.3\r\n  Gateway    : 10.1.2.1\r\n" + OK_REPLY
                          : ERROR_REPLY);
    EXPECT_EQ(fake_wifi().calls,
              (std::vector<std::string>{"network_up 0 1 settings", "dns_clear", "dns_add 10.1.2.53",
                                        "dns_add 9.9.9.9"}));
    EXPECT_EQ(fake_wifi().last_settings.ip_address, 0x0A010203u);
    EXPECT_EQ(fake_wifi().last_settings.gateway, 0x0A010201u);
    EXPECT_EQ(fake_wifi().last_settings.netmask, 0xFFFF0000u);
  }
}

// The interface that is already up decides the reply, and no SDK call is made.
TEST_F(WifiLinkTest, JoinWhileUpJoinsNothing) {
  struct Case {
    WifiInterface up;
    std::string answer;
  };
  for (const Case& c : {Case{WIFI_STA_INTERFACE, "Already Associated : Station Mode\r\n" + OK_REPLY},
                        Case{WIFI_AP_INTERFACE, "Already Started : AP Mode\r\n" + OK_REPLY}}) {
    fake_wifi_reset();
    fake_wifi_set_up(c.up, true, "Somewhere");
    g_profile.wifi_mode = 1 - c.up;  // the other mode: the interface state decides
    EXPECT_EQ(type("AT+WJOIN\r"), c.answer);
    EXPECT_TRUE(fake_wifi().calls.empty());
  }
}

TEST_F(WifiLinkTest, AccessPointStartAnswersOkWhateverTheResult) {
  g_profile.wifi_mode = 1;
  g_profile.msg_level = 3;
  EXPECT_EQ(type("AT+WJOIN\r"),
            LINK_UP_TEXT + "  IP Addr    : 192.168.12.101\r\n  Gateway    : 192.168.12.1\r\n" +
                "wiced_network_up result = 0\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{"network_up 1 2 settings"}));
  EXPECT_EQ(fake_wifi().last_settings.ip_address, 0xC0A80C65u);
  EXPECT_EQ(fake_wifi().last_settings.gateway, 0xC0A80C01u);
  EXPECT_EQ(fake_wifi().last_settings.netmask, 0xFFFFFF00u);
  EXPECT_EQ(fake_wifi().ssid[WIFI_AP_INTERFACE], "TarkoSoftAP");

  fake_wifi_reset();
  fake_wifi().network_up_result = WIFI_ERROR;
  EXPECT_EQ(type("AT+WJOIN\r"), "wiced_network_up result = 1\r\n" + OK_REPLY);
}

// An unknown mode answers OK without touching the SDK.
TEST_F(WifiLinkTest, UnknownModeJoinsNothing) {
  g_profile.wifi_mode = 2;
  EXPECT_EQ(type("AT+WJOIN\r"), OK_REPLY);
  EXPECT_TRUE(fake_wifi().calls.empty());
}

// ---- security discovery -------------------------------------------------------------

TEST_F(WifiLinkTest, DiscoveryStoresTheLastInfrastructureType) {
  ASSERT_EQ(type("AT+WSEC=0,,\"pass,word\"\r"), OK_REPLY);
  fake_wifi().scan_results = {
      scan_result("TarkoAP", 1, 6, WIFI_SECURITY_WPA_TKIP),
      scan_result("TarkoAP", 2, 6, WIFI_SECURITY_OPEN, 1),  // ad hoc: passed over
      scan_result("TarkoAP", 3, 11, WIFI_SECURITY_WPA2_AES),
      scan_result("TarkoAP", 4, 1, WIFI_SECURITY_UNKNOWN),  // no value: passed over
  };
  g_profile.msg_level = 3;
  const std::string answer = type("AT+WJOIN\r");
  // 33 is the length of the start line, CR LF included.
  EXPECT_EQ(answer.substr(0, 33), "scan_wifi_and_get_sectype start\r\n");
  EXPECT_NE(answer.find(LINK_UP_TEXT), std::string::npos);
  EXPECT_EQ(fake_wifi().last_scan_ssid, "TarkoAP");
  // A channel count of 0 scans every channel, with 70 ms active dwell and 5 probes per channel.
  EXPECT_EQ(fake_wifi().last_scan.channel_count, 0);
  EXPECT_EQ(fake_wifi().last_scan.active_dwell_ms, 70);
  EXPECT_EQ(fake_wifi().last_scan.probes_per_channel, 5);
  for (const DeviceProfile* p : working_and_stored()) {
    EXPECT_EQ(uint32_t(p->sta_security), WIFI_SECURITY_WPA2_AES);
    EXPECT_EQ(bytes(p->sta_key, p->sta_key_len), "pass,word");
  }
  EXPECT_EQ(uint32_t(wifi_section().stored_ap[0].security), WIFI_SECURITY_WPA2_AES);
  g_profile.msg_level = 2;
  EXPECT_EQ(type("AT+WSEC=?\r"), "0,WPA2AES,\r\n" + OK_REPLY);
}

// The key is 128 hex characters. After discovery it is held as 64 raw bytes of 0xA5, with the type
// found.
TEST_F(WifiLinkTest, DiscoveryKeepsARawKey) {
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += "a5";
  ASSERT_EQ(type("AT+WSEC=0,," + hex + "\r"), OK_REPLY);
  fake_wifi().scan_results = {scan_result("TarkoAP", 1, 6, WIFI_SECURITY_WPA2_MIXED)};
  EXPECT_EQ(type("AT+WJOIN\r"), LINK_UP_TEXT + DHCP_ADDRESSES + OK_REPLY);
  EXPECT_EQ(uint32_t(g_profile.sta_security), WIFI_SECURITY_WPA2_MIXED);
  EXPECT_EQ(bytes(g_profile.sta_key, g_profile.sta_key_len), std::string(64, '\xa5'));
}

// Every failure prints the start line, the reason and ERROR, makes no network_up call, and leaves
// the security unknown. A WEP result cannot take the 10-character passphrase, so the
// security-setting step reports the error.
TEST_F(WifiLinkTest, DiscoveryFailuresEndTheJoin) {
  struct Case {
    const char* name;
    std::vector<WifiScanResult> results;
    int32_t start_result;
    std::string log;
  };
  const Case cases[] = {
      {"only ad hoc",
       {scan_result("TarkoAP", 1, 6, WIFI_SECURITY_WPA2_AES, 1)},
       WIFI_SUCCESS,
       "scan_wifi_and_get_sectype error\r\n"},
      {"nothing answers", {}, WIFI_SUCCESS, "scan_wifi_and_get_sectype error\r\n"},
      {"scan refused",
       {},
       WIFI_ERROR,
       "Error starting scan\r\n\r\nscan_wifi_and_get_sectype error\r\n"},
      {"key does not fit",
       {scan_result("TarkoAP", 1, 6, WIFI_SECURITY_WEP)},
       WIFI_SUCCESS,
       "QVCmd_WSEC error\r\n"},
  };
  for (const Case& c : cases) {
    // SetUp is called again so each row starts from fresh fixture state.
    SetUp();
    // The handler is called directly with its argument text, bypassing the serial parser.
    ASSERT_EQ(run(QVCmd_WSEC, "0,,passphrase"), ST_OK);
    fake_wifi().calls.clear();
    fake_wifi().scan_results = c.results;
    fake_wifi().scan_start_result = c.start_result;
    g_profile.msg_level = 3;
    EXPECT_EQ(type("AT+WJOIN\r"), "scan_wifi_and_get_sectype start\r\n" + c.log + ERROR_REPLY) << c.name;
    EXPECT_TRUE(fake_wifi().calls.empty()) << c.name;
    EXPECT_EQ(uint32_t(g_profile.sta_security), WIFI_SECURITY_UNKNOWN) << c.name;
  }
}

// ---- AT+WLEAVE -------------------------------------------------------------------

TEST_F(WifiLinkTest, LeaveWithNothingUp) {
  // Even with nothing up, the power-save mode and delay are cleared.
  g_profile.msg_level = 3;
  g_wifi_ps_mode = 2;
  g_wifi_ps_delay = 50;
  EXPECT_EQ(type("AT+WLEAVE\r"), "Nothing is run\r\n" + OK_REPLY);
  EXPECT_EQ(g_wifi_ps_mode, 0u);
  EXPECT_EQ(g_wifi_ps_delay, 0u);
  EXPECT_TRUE(fake_wifi().calls.empty());
}

// Leaving prints a mode-specific line, the link-down text and OK. Only the interface that is up is
// taken down, and the data path is reset.
TEST_F(WifiLinkTest, LeaveTakesTheUpInterfaceDown) {
  struct Case {
    WifiInterface up;
    const char* log;
    const char* call;
  };
  for (const Case& c :
       {Case{WIFI_STA_INTERFACE, "Disassociation : Station Mode\r\n", "network_down 0"},
        Case{WIFI_AP_INTERFACE, "Stop AP : AP Mode\r\n", "network_down 1"}}) {
    fake_wifi_reset();
    fake_wifi_set_up(c.up, true, "Net");
    enter_data_mode();
    g_wifi_ps_mode = 1;
    g_profile.msg_level = 3;
    EXPECT_EQ(type("AT+WLEAVE\r"), c.log + LINK_DOWN_TEXT + OK_REPLY);
    EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{c.call}));
    EXPECT_EQ(QVLink_IsUp(), 0u);
    EXPECT_EQ(g_wifi_ps_mode, 0u);
    expect_link_state_reset();
  }
}

TEST_F(WifiLinkTest, LeaveReportsAFailedTakeDownAndGoesOn) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net");
  fake_wifi().network_down_result = WIFI_ERROR;
  // The error text has no line end of its own, so the link-down text follows it on the same line.
  EXPECT_EQ(type("AT+WLEAVE\r"), "QVLink_Disassociate : error" + LINK_DOWN_TEXT + OK_REPLY);
}

// ---- link routines --------------------------------------------------------------------

TEST_F(WifiLinkTest, LinkLossResetsTheDataPathAndAnnouncesIt) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net");
  enter_data_mode();
  fake_uart_clear_output();
  fake_wifi_link_lost();
  EXPECT_EQ(output(), LINK_DOWN_TEXT);
  expect_link_state_reset();
  // Link loss makes no SDK call.
  EXPECT_TRUE(fake_wifi().calls.empty());  // the SDK keeps its own link handling

  fake_uart_clear_output();
  fake_wifi().ip[WIFI_STA_INTERFACE] = 0x7F000109;
  fake_wifi().gateway[WIFI_STA_INTERFACE] = 0x7F000101;
  fake_wifi_link_back();
  EXPECT_EQ(output(), LINK_UP_TEXT + "  IP Addr    : 127.0.1.9\r\n  Gateway    : 127.0.1.1\r\n");
  EXPECT_TRUE(link_led_lit());
}

// An open type starting with "S" reopens the stored socket, and web type "A" starts the web
// server. With both interfaces down, the server only prints that it will wait for a join. The open
// type is left as it was.
TEST_F(WifiLinkTest, LinkUpReopensTheStoredSocketAndStartsTheWebServer) {
  struct Case {
    const char* open_type;
    const char* web_type;
    bool socket;
    bool web;
  };
  const Case cases[] = {{"S", "A", true, true},
                        {"SO", "M", true, false},
                        {"O", "A", false, true},
                        {"O", "M", false, false}};
  for (const Case& c : cases) {
    std::strcpy(g_profile.scon_open_type, c.open_type);
    std::strcpy(g_profile.web_server_type, c.web_type);
    g_profile.wifi_mode = 2;  // no address lines
    g_profile.msg_level = 3;
    fake_uart_clear_output();
    QVLink_UpCallback();
    std::string expected = LINK_UP_TEXT;
    // With both interfaces down the reopened socket service answers
    // ST_WIFI_STATUS, which the link-up routine does not print.
    // The web server waits for an interface that is up.
    if (c.web) expected += "QVCmd_FWEBS : Tarko310 will start web server after WJOIN command \r\n";
    EXPECT_EQ(output(), expected) << c.open_type << c.web_type;
    EXPECT_STREQ(g_profile.scon_open_type, c.open_type);
  }
}

// With the first two arguments 0, the data path is reset silently and no interface is touched.
// With both set to 1, the link-down text is printed and the AP interface is taken down. Both calls
// return 0.
TEST_F(WifiLinkTest, DisassociateFlags) {
  fake_wifi_set_up(WIFI_AP_INTERFACE, true, "Ap");
  enter_data_mode();
  fake_uart_clear_output();
  EXPECT_EQ(QVLink_Disassociate(0, 0, 1), 0);
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(fake_wifi().calls.empty());
  expect_link_state_reset();

  EXPECT_EQ(QVLink_Disassociate(1, 1, 1), 0);
  EXPECT_EQ(output(), LINK_DOWN_TEXT);
  EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{"network_down 1"}));
  EXPECT_FALSE(fake_wifi().up[WIFI_AP_INTERFACE]);
}

// The link counts as up when either interface is up.
TEST_F(WifiLinkTest, IsUpAsksTheSdk) {
  EXPECT_EQ(QVLink_IsUp(), 0u);
  fake_wifi_set_up(WIFI_AP_INTERFACE, true);
  EXPECT_EQ(QVLink_IsUp(), 1u);
  fake_wifi_set_up(WIFI_AP_INTERFACE, false);
  fake_wifi_set_up(WIFI_STA_INTERFACE, true);
  EXPECT_EQ(QVLink_IsUp(), 1u);
}

// ---- start-up ---------------------------------------------------------------------------

// The second half of the start-up, up to the main loop's first read.
TEST_F(WifiLinkTest, StartUpRegistersTheLinkRoutinesAndJoinsOnce) {
  // The join-once flag is saved, so QVApp_Main joins at start-up and then clears the flag in the
  // store.
  g_profile.boot_join_once = 1;
  QVProfile_Save();
  fake_wifi_reset();
  QVMonitor_Clear();
  QVSerial_Init();
  // QVApp_Main loops until a reset, so it runs on its own thread and ends through FakeSystemReset.
  std::thread app([] {
    try {
      QVApp_Main();
    } catch (const FakeSystemReset&) {
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The test polls for up to ten seconds until the main loop waits for its first input.
  while (g_input_wait.load() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(g_input_wait.load(), 1u);
  EXPECT_EQ(fake_wifi().link_up, &QVLink_UpCallback);
  EXPECT_EQ(fake_wifi().link_down, &QVLink_DownCallback);
  EXPECT_NE(output().find(LINK_UP_TEXT + DHCP_ADDRESSES), std::string::npos);
  EXPECT_EQ(stored().boot_join_once, 0);
  // The reset command ends the main loop, so the thread can be joined.
  fake_uart_receive("AT+MRESET\r");
  app.join();
  // The monitor state and the wait flag are cleared so later tests do not see them.
  QVMonitor_Clear();
  g_input_wait = 0;
}

}  // namespace
