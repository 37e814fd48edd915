// AT+FSOCK, AT+SMODE, AT+SOPT2 and AT+SOPT1 (settings, dumps, network and
// LED actions, WPS, the UART and TCP throughput tests).
#include <cstring>

#include "app/monitor.h"
#include "platform/security_section.h"
#include "platform/wifi_config.h"
#include "unit/socket_fixture.h"

namespace {

// Two helpers join the socket fixture here: the line the UART and TCP throughput tests send, and a
// hex form used to look for secret bytes in the dumps.
class OptionsTest : public SocketTest {
 protected:
  static std::string pattern() {
    std::string line;
    for (int i = 1; i <= 98; ++i) line.push_back(char('0' + i % 10));
    return line + "\r\n";
  }

  // Each byte becomes two lowercase hex digits and a blank, so "AB" gives "41 42 ". That is the
  // form the dump lines use, as the "2a 2a" row below shows. The 4-byte buffer holds the two
  // digits, the blank and the terminator.
  static std::string hex_of(const std::string& text) {
    std::string hex;
    char byte[4];
    for (unsigned char c : text) {
      std::snprintf(byte, sizeof(byte), "%02x ", c);
      hex += byte;
    }
    return hex;
  }
};

// The defaults of options 1 to 4 read back as 5000,5000,5,100. Options 1 and 2 refuse 1999 and
// 20001, yet the next test shows they accept 0. Option 4 refuses 9, options 0 and 5 are unknown,
// and a missing, empty or non-numeric value is refused.
TEST_F(OptionsTest, FsockQueryAndRanges) {
  EXPECT_EQ(run(QVCmd_FSOCK, "?"), ST_OK);
  EXPECT_EQ(output(), "5000,5000,5,100\r\n");
  struct Case {
    const char* args;
    StatusCode expected;
  };
  const Case cases[] = {
      {"1,1999", ST_INVALID_INPUT}, {"1,20001", ST_INVALID_INPUT}, {"2,1999", ST_INVALID_INPUT},
      {"2,20001", ST_INVALID_INPUT}, {"4,9", ST_INVALID_INPUT},    {"5,1", ST_INVALID_INPUT},
      {"0,1", ST_INVALID_INPUT},    {"1", ST_INVALID_INPUT},       {"", ST_INVALID_INPUT},
      {"1,x", ST_INVALID_INPUT},    {"x,1", ST_INVALID_INPUT},     {"1,,2000", ST_INVALID_INPUT},
  };
  for (const Case& c : cases) EXPECT_EQ(run(QVCmd_FSOCK, c.args), c.expected) << c.args;
  fake_uart_clear_output();
  run(QVCmd_FSOCK, "?");
  EXPECT_EQ(output(), "5000,5000,5,100\r\n");  // refused lines change nothing
}

TEST_F(OptionsTest, FsockTimeoutsReachTheStackAtOnce) {
  uint32_t send_ms = 1;
  uint32_t packet_ms = 1;
  // The fake reports the timeouts the stack holds now. Seeding both with 1 shows that the call
  // overwrites them.
  fake_net_send_timeouts(&send_ms, &packet_ms);
  EXPECT_EQ(send_ms, 5000u);  // option 1 from the profile at start-up
  EXPECT_EQ(packet_ms, 0u);   // option 2 only through AT+FSOCK
  EXPECT_EQ(run(QVCmd_FSOCK, "1,0"), ST_OK);
  fake_net_send_timeouts(&send_ms, &packet_ms);
  EXPECT_EQ(send_ms, 0u);
  EXPECT_EQ(run(QVCmd_FSOCK, "2,20000"), ST_OK);
  fake_net_send_timeouts(&send_ms, &packet_ms);
  EXPECT_EQ(send_ms, 0u);
  EXPECT_EQ(packet_ms, 20000u);
  EXPECT_EQ(run(QVCmd_FSOCK, "1,2000"), ST_OK);
  // Option 3 accepts a value above 2^31. The query then prints it as a signed 32-bit number:
  // 4000000000 - 4294967296 = -294967296.
  EXPECT_EQ(run(QVCmd_FSOCK, "3,4000000000"), ST_OK);
  EXPECT_EQ(run(QVCmd_FSOCK, "4,10"), ST_OK);
  fake_uart_clear_output();
  run(QVCmd_FSOCK, "?");
  EXPECT_EQ(output(), "2000,20000,-294967296,10\r\n");
  // The nagle time applies from the next start only.
  EXPECT_EQ(fake_rtos_timed_event_period(g_nagle_timer), 100u);
  run(QVCmd_FSOCK, "2,0");  // back to unlimited for the other tests
  run(QVCmd_FSOCK, "1,5000");
}

// AT+SMODE reads a non-numeric argument as 0 and keeps only the low 16 bits, so 70000 is stored as
// 4464. Only an empty argument is refused. AT+SOPT2 accepts any text.
TEST_F(OptionsTest, SmodeAndSopt2) {
  EXPECT_EQ(run(QVCmd_SMODE, "abc"), ST_OK);
  EXPECT_EQ(g_profile.smode_value, 0);
  EXPECT_EQ(run(QVCmd_SMODE, "70000"), ST_OK);
  EXPECT_EQ(g_profile.smode_value, 70000 & 0xFFFF);
  EXPECT_EQ(run(QVCmd_SMODE, ""), ST_INVALID_INPUT);
  EXPECT_EQ(run(QVCmd_SOPT2, "anything"), ST_OK);
}

TEST_F(OptionsTest, Sopt1SettingsAndCodesWithoutAction) {
  struct Case {
    const char* args;
    StatusCode expected;
  };
  // Code 10 takes 1..10000 and code 35 refuses 3. The unknown code 99 and codes 31 and 44 with
  // these values are accepted, yet they act on nothing.
  const Case cases[] = {
      {"10,0", ST_INVALID_INPUT}, {"10,10001", ST_INVALID_INPUT}, {"10", ST_INVALID_INPUT},
      {"", ST_INVALID_INPUT},     {"x,1", ST_INVALID_INPUT},      {"35,3", ST_INVALID_INPUT},
      {"99,1", ST_OK},            {"31,0,20000000,55", ST_OK},    {"44,0", ST_OK},
  };
  // A byte copy of the whole profile, so that a change made by any case shows up, whatever field
  // it touches.
  const std::string before(reinterpret_cast<const char*>(&g_profile), sizeof(g_profile));
  for (const Case& c : cases) EXPECT_EQ(run(QVCmd_SOPT1, c.args), c.expected) << c.args;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&g_profile), sizeof(g_profile)), before);
  EXPECT_EQ(g_sock_stack_kb.load(), SOCK_STACK_KB_DEFAULT);
  EXPECT_EQ(output(), "");

  EXPECT_EQ(run(QVCmd_SOPT1, "10,250"), ST_OK);
  EXPECT_EQ(g_profile.autoesc_time_ms, 250);
  // The new time is stored, but the running timer keeps its 1000 ms period until the next start.
  EXPECT_EQ(fake_rtos_timed_event_period(g_autoesc_timer), 1000u);  // next start
  EXPECT_EQ(run(QVCmd_SOPT1, "35,65544"), ST_OK);  // low 16 bits: 8 KB
  EXPECT_EQ(g_sock_stack_kb.load(), 8);
}

// Code 41 brings the station up without settings and 43 takes it down. Code 42 brings it up with a
// settings record whose addresses are checked below. The strings are the fake's record of each
// call.
TEST_F(OptionsTest, Sopt1NetworkLedAndWpsActions) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, false);
  // Clears the record so that index 0 is the first SOPT1 action, not a call made while setting the
  // link down.
  fake_wifi().calls.clear();
  EXPECT_EQ(run(QVCmd_SOPT1, "41,0"), ST_OK);
  EXPECT_EQ(run(QVCmd_SOPT1, "43,0"), ST_OK);
  EXPECT_EQ(run(QVCmd_SOPT1, "42,0"), ST_OK);
  ASSERT_EQ(fake_wifi().calls.size(), 3u);
  EXPECT_EQ(fake_wifi().calls[0], "network_up 0 0");
  EXPECT_EQ(fake_wifi().calls[1], "network_down 0");
  EXPECT_EQ(fake_wifi().calls[2], "network_up 0 1 settings");
  EXPECT_EQ(fake_wifi().last_settings.ip_address, ip(192, 168, 12, 111));
  EXPECT_EQ(fake_wifi().last_settings.gateway, ip(192, 168, 12, 1));
  EXPECT_EQ(fake_wifi().last_settings.netmask, ip(255, 255, 255, 0));

  EXPECT_EQ(run(QVCmd_SOPT1, "45,1,1"), ST_OK);
  // The LED is driven low to light it, so level 0 means on.
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_LINK_LED), 0);  // lit
  EXPECT_EQ(run(QVCmd_SOPT1, "45,1,0"), ST_OK);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_LINK_LED), 1);

  // Sets the result the fake WPS call returns. The command "61,1" then selects PIN mode with an
  // empty PIN.
  fake_wifi().wps_result = 0;
  EXPECT_EQ(run(QVCmd_SOPT1, "61,1"), ST_OK);
  EXPECT_EQ(fake_wifi().wps_mode, WIFI_WPS_PIN);
  EXPECT_EQ(fake_wifi().wps_pin, "");
  EXPECT_STREQ(fake_wifi().wps_device.model_name, "BCMUSI11");
  EXPECT_EQ(fake_wifi().wps_device.config_methods, 0x228C);
}

// "62,2" sends ten pattern lines and then reports (lines, bytes): 10 × 100 = 1000. "62,1" counts
// the 6 bytes of "abc\r\nx" that are waiting. It also leaves g_input_wait at 0 afterwards.
TEST_F(OptionsTest, UartTests) {
  EXPECT_EQ(run(QVCmd_SOPT1, "62,2,a"), ST_OK);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += pattern();
  EXPECT_EQ(output(), expected + "UART Tx : (10, 1000)\r\n");
  EXPECT_EQ(pattern().size(), 100u);

  fake_uart_receive("abc\r\nx");
  fake_uart_clear_output();
  EXPECT_EQ(run(QVCmd_SOPT1, "62,1"), ST_OK);
  EXPECT_EQ(output(), "UART Rx : 6 \r\n");
  EXPECT_EQ(g_input_wait.load(), 0u);
}

// The server listens on port 2000 on the station interface. The first accept times out and is
// tried again. The send loop runs 715 times with 1400 bytes each: 715 × 1400 = 1001000. That total
// holds even though every send fails.
TEST_F(OptionsTest, TcpSendThroughputTest) {
  FakeTcpPlan plan;
  plan.accept_results = {NET_TIMEOUT, NET_SUCCESS};
  plan.send_result = -1;  // failures still count
  fake_net_plan_tcp(plan);
  EXPECT_EQ(run(QVCmd_SOPT1, "62,4"), ST_OK);
  const std::string out = output();
  EXPECT_EQ(out.rfind("TCP Throughput Start \r\nTCP Throughput : Accepted \r\n", 0), 0u);
  EXPECT_NE(out.find("TCP Throughput : Error 210 \r\nTCP Throughput : Send Loop (715, 1001000)\r\n"
                     "TCP Throughput : Send End (1001000)\r\n"),
            std::string::npos);
  size_t loops = 0;
  // Each search starts one character past the last match, so every "Send Loop" line is counted
  // once.
  for (size_t at = out.find("Send Loop"); at != std::string::npos; at = out.find("Send Loop", at + 1)) {
    loops++;
  }
  EXPECT_EQ(loops, 715u);
  NetTcpSocket* socket = fake_net_tcp(0);
  EXPECT_EQ(socket->listen_port, 2000);
  EXPECT_EQ(socket->interface, WIFI_STA_INTERFACE);
  EXPECT_EQ(socket->deletes, 1u);

  FakeTcpPlan good;
  good.accept_results = {NET_SUCCESS};
  fake_net_plan_tcp(good);
  fake_uart_clear_output();
  run(QVCmd_SOPT1, "62,4");
  // The good run uses the second socket created, index 1. Each send is fourteen pattern lines, so
  // the last send, index 714, holds the same text as the first.
  ASSERT_EQ(fake_net_tcp(1)->sent.size(), 715u);
  EXPECT_EQ(fake_net_tcp(1)->sent[0].size(), 1400u);
  std::string fourteen;
  for (int i = 0; i < 14; ++i) fourteen += pattern();
  EXPECT_EQ(fake_net_tcp(1)->sent[714], fourteen);
}

// There are 16 packets of 65000 bytes, 1040000 in all. A Recv Loop line's third number is the
// total before that packet: 0 for the first and 15 × 65000 = 975000 for the last. The seventeenth
// packet stays unread, and no packet is left allocated after the run.
TEST_F(OptionsTest, TcpReceiveThroughputTest) {
  FakeTcpPlan plan;
  plan.accept_results = {NET_SUCCESS};
  for (int i = 0; i < 16; ++i) plan.rx.push_back(fake_packet(std::string(65000, 'r')));
  plan.rx.push_back(fake_packet("never read"));
  fake_net_plan_tcp(plan);
  EXPECT_EQ(run(QVCmd_SOPT1, "62,3"), ST_OK);
  const std::string out = output();
  EXPECT_NE(out.find("TCP Throughput : Recv Loop (65000, 65000, 0)\r\n"), std::string::npos);
  EXPECT_NE(out.find("TCP Throughput : Recv Loop (65000, 65000, 975000)\r\n"
                     "TCP Throughput : Recv End (1040000)\r\n"),
            std::string::npos);
  EXPECT_EQ(fake_net_live_packets(), 0u);

  // After "abc", each pending result gets its own Error Pending line. The failing read then ends
  // the run with the close-wait state, and the end line reports the 3 bytes received.
  FakeTcpPlan failing;
  failing.accept_results = {NET_SUCCESS};
  failing.rx = {fake_packet("abc"), fake_result(NET_PENDING), fake_result(-1)};
  failing.state_after_rx = NET_TCP_CLOSE_WAIT;
  fake_net_plan_tcp(failing);
  fake_uart_clear_output();
  run(QVCmd_SOPT1, "62,3");
  EXPECT_EQ(output(),
            "TCP Throughput Start \r\nTCP Throughput : Accepted \r\n"
            "TCP Throughput : Recv Loop (3, 3, 0)\r\n"
            "TCP Throughput : Error Pending - 100 \r\n"
            "TCP Throughput : Error Pending - 110 \r\n"
            "TCP Throughput : Error 130 \r\nTCP Throughput : Recv End (3)\r\n");

  // When listen fails, only the start line and one error line appear: no Accepted line and no End
  // line.
  FakeTcpPlan no_listen;
  no_listen.listen_result = -1;
  fake_net_plan_tcp(no_listen);
  fake_uart_clear_output();
  run(QVCmd_SOPT1, "62,3");
  EXPECT_EQ(output(), "TCP Throughput Start \r\nTCP Throughput : Error 105 \r\n");
}

// The three passphrases go into the RAM profile, the saved profile and four key fields of the
// Wi-Fi section. Each dump must print something. Its output must then contain the first four
// characters of no passphrase, either as text or as hex, so that neither column shows them.
TEST_F(OptionsTest, DumpsNeverShowSecrets) {
  const char* sta = "Zq7StationPassphrase";
  const char* ap = "Zq8SoftApPassphrase";
  const char* web = "Zq9WebPassword";
  std::strcpy(reinterpret_cast<char*>(g_profile.sta_key), sta);
  std::strcpy(reinterpret_cast<char*>(g_profile.ap_key), ap);
  std::strcpy(g_profile.web_password, web);
  QVProfile_Save();
  // The pointer is the section's backing store, so these writes are what the dumps of that section
  // read.
  auto* wifi = reinterpret_cast<WifiConfigSection*>(fake_dct_section(DCT_WIFI_CONFIG_SECTION));
  std::strcpy(reinterpret_cast<char*>(wifi->stored_ap[0].key), sta);
  std::strcpy(reinterpret_cast<char*>(wifi->stored_ap[4].key), sta);
  std::strcpy(reinterpret_cast<char*>(wifi->soft_ap.key), ap);
  std::strcpy(reinterpret_cast<char*>(wifi->config_ap.key), ap);
  std::strcpy(reinterpret_cast<char*>(g_profile.sta_ssid), "VisibleSsid");

  const char* dumps[] = {
      "32,0,20000000,220",  "33,0,20000000,220",  // RAM profile
      "32,0,8004000,220",   "33,0,8004000,220",   // stored profile
      "32,0,8004400,33e",   "33,0,8004400,33e",   // Wi-Fi section
      "32,0,20000061,3",    "32,0,200001f6,1",    // pieces of a key and the password
  };
  for (const char* args : dumps) {
    fake_uart_clear_output();
    EXPECT_EQ(run(QVCmd_SOPT1, args), ST_OK);
    const std::string out = output();
    EXPECT_FALSE(out.empty()) << args;
    for (const char* secret : {sta, ap, web}) {
      const std::string start(secret, 4);
      EXPECT_EQ(out.find(start), std::string::npos) << args << " shows " << secret;
      EXPECT_EQ(out.find(hex_of(start)), std::string::npos) << args << " shows " << secret;
    }
  }
  // The rest of the profile is shown, the masked bytes as '*'.
  fake_uart_clear_output();
  // The address and length fields are read as hex, as "33e" and "200001f6" show.
  run(QVCmd_SOPT1, "32,0,20000024,10");
  EXPECT_NE(output().find("VisibleSsid"), std::string::npos);
  fake_uart_clear_output();
  run(QVCmd_SOPT1, "32,0,20000060,4");
  // A row is the address, then the hex of the 4 bytes shown, then 12 blank columns of three
  // characters to fill 16, then the text column with the masked bytes as '*'.
  EXPECT_EQ(output(), "20000060   2a 2a 2a 2a  " + std::string(12 * 3, ' ') + "   ****\r\n");
  // The private key area stays unreadable.
  std::strcpy(reinterpret_cast<char*>(fake_dct_section(DCT_SECURITY_SECTION)), "KEY");
  fake_uart_clear_output();
  // Even with bytes present in the security section, a dump of its area prints nothing at all.
  run(QVCmd_SOPT1, "32,0,8004800,10");
  EXPECT_EQ(output(), "");
}

}  // namespace
