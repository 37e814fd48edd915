// Radio commands: AT+MWIFIPS, AT+MTXP and AT+MMAC.
#include <string>

#include "unit/wifi_fixture.h"

namespace {

class RadioTest : public WifiTest {
 protected:
  // Brings the station interface up with SSID "Net" and two addresses, which the power-save
  // command needs.
  static void join() { fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net", 0x7F000102, 0x7F000101); }
  // Formats the power-save mode and delay as "mode,delay", the same shape the query prints.
  static std::string ps_state() {
    return std::to_string(g_wifi_ps_mode) + "," + std::to_string(g_wifi_ps_delay);
  }
};

TEST_F(RadioTest, PowerSaveQueryWorksWithoutALink) {
  // The query needs no link and reports mode 0 with delay 0 at start.
  EXPECT_EQ(type("AT+MWIFIPS=?\r"), "0,0\r\n" + OK_REPLY);
}

TEST_F(RadioTest, PowerSaveNeedsAStationLinkBeforeArgumentsCount) {
  g_profile.msg_level = 3;
  // Without a station link, every line gets the same message and ERROR, including lines with
  // invalid arguments.
  for (const char* args : {"1", "2,15", "0", "9", ""}) {
    EXPECT_EQ(
        type(std::string("AT+MWIFIPS=") + args + "\r"),
        "For using Wi-Fi Power Save Mode, Tarko310 have to connect to Access Point\r\n" + ERROR_REPLY)
        << args;
  }
  // An AP link alone still fails, and no SDK call is made.
  fake_wifi_set_up(WIFI_AP_INTERFACE, true);
  EXPECT_EQ(run(QVCmd_MWIFIPS, "1"), ST_ERROR);
  EXPECT_TRUE(fake_wifi().calls.empty());
}

TEST_F(RadioTest, PowerSaveArguments) {
  struct Case {
    const char* args;
    StatusCode status;
    const char* state;
    std::vector<std::string> calls;
  };
  // Delays of 15 and 110 are rejected, while 0 and 100 are accepted, and mode 2 needs a numeric
  // delay. A valid mode 1 or 2 enables power save and then suspends the network. Mode 0 while
  // already off makes no calls.
  const std::vector<Case> cases = {
      {"2,15", ST_INVALID_INPUT, "0,0", {}},
      {"2,110", ST_INVALID_INPUT, "0,0", {}},
      {"2", ST_INVALID_INPUT, "0,0", {}},
      {"2,x", ST_INVALID_INPUT, "0,0", {}},
      {"3", ST_INVALID_INPUT, "0,0", {}},
      {"x", ST_INVALID_INPUT, "0,0", {}},
      {"", ST_INVALID_INPUT, "0,0", {}},
      {"2,0", ST_OK, "2,0", {"enable_powersave_with_throughput 0", "suspend"}},
      {"2,100", ST_OK, "2,100", {"enable_powersave_with_throughput 100", "suspend"}},
      {"1", ST_OK, "1,0", {"enable_powersave", "suspend"}},
      {"0", ST_OK, "0,0", {}},
  };
  for (const Case& c : cases) {
    // Set-up runs again so the mode, the delay and the call record start fresh, and the link is
    // then joined for each case.
    SetUp();
    join();
    EXPECT_EQ(run(QVCmd_MWIFIPS, c.args), c.status) << c.args;
    EXPECT_EQ(ps_state(), c.state) << c.args;
    EXPECT_EQ(fake_wifi().calls, c.calls) << c.args;
  }
}

TEST_F(RadioTest, PowerSaveTransitions) {
  join();
  g_profile.msg_level = 3;
  // Asking again for the mode already set only prints the "already" line. It makes no calls and
  // keeps the first delay of 50, not the new 20.
  EXPECT_EQ(type("AT+MWIFIPS=2,50\r"), "Enable Wi-Fi Power Save Mode with throughput\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+MWIFIPS=2,20\r"),
            "Tarko310 already enable Wi-Fi Power Save Mode while attempting to maximize "
            "throughtput\r\n" +
                OK_REPLY);
  EXPECT_EQ(ps_state(), "2,50");
  EXPECT_EQ(type("AT+MWIFIPS=1\r"), "Enable Wi-Fi Power Save Mode\r\n" + OK_REPLY);
  // Switching from mode 2 to mode 1 sets the delay back to 0.
  EXPECT_EQ(ps_state(), "1,0");
  EXPECT_EQ(type("AT+MWIFIPS=1\r"), "Tarko310 already enable Wi-Fi Power Save Mode\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+MWIFIPS=2,30\r"), "Enable Wi-Fi Power Save Mode with throughput\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+MWIFIPS=0\r"), "Disable Wi-Fi Power Save Mode\r\n" + OK_REPLY);
  // Disabling calls disable_powersave and then resume, and leaves the last delay of 30 in place.
  EXPECT_EQ(ps_state(), "0,30");  // the delay stays
  EXPECT_EQ(type("AT+MWIFIPS=0\r"), "Tarko310 already disable Wi-Fi Power Save Mode\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().calls,
            (std::vector<std::string>{
                "enable_powersave_with_throughput 50", "suspend", "enable_powersave", "suspend",
                "enable_powersave_with_throughput 30", "suspend", "disable_powersave", "resume"}));
  EXPECT_EQ(type("AT+MWIFIPS=?\r"), "0,30\r\n" + OK_REPLY);
}

TEST_F(RadioTest, PowerSaveFailuresKeepTheNewMode) {
  struct Case {
    const char* args;
    bool powersave_fails;
    bool suspend_or_resume_fails;
    std::string log;
    const char* state;
  };
  // In each case the new mode and delay are kept even though a call fails. A failed resume after
  // disabling prints no error line, yet the reply is still ERROR.
  const Case cases[] = {
      {"1", true, false,
       "Enable Wi-Fi Power Save Mode\r\nError : wiced_wifi_enable_powersave()\r\n", "1,0"},
      {"1", false, true, "Enable Wi-Fi Power Save Mode\r\nError : wiced_network_suspend()\r\n",
       "1,0"},
      {"2,40", true, false,
       "Enable Wi-Fi Power Save Mode with throughput\r\n"
       "Error : wiced_wifi_enable_powersave_with_throughput\r\n",
       "2,40"},
      {"2,40", false, true,
       "Enable Wi-Fi Power Save Mode with throughput\r\nError : wiced_network_suspend()\r\n",
       "2,40"},
      {"0", true, false,
       "Disable Wi-Fi Power Save Mode\r\nError : wiced_wifi_disable_powersave()\r\n", "0,0"},
      {"0", false, true, "Disable Wi-Fi Power Save Mode\r\n", "0,0"},
  };
  for (const Case& c : cases) {
    SetUp();
    join();
    // Disabling counts as a change only if power save was on, so the mode is set to 1 first.
    if (c.args[0] == '0') g_wifi_ps_mode = 1;
    fake_wifi().powersave_result = c.powersave_fails ? WIFI_ERROR : WIFI_SUCCESS;
    fake_wifi().suspend_result = c.suspend_or_resume_fails ? WIFI_ERROR : WIFI_SUCCESS;
    fake_wifi().resume_result = c.suspend_or_resume_fails ? WIFI_ERROR : WIFI_SUCCESS;
    g_profile.msg_level = 3;
    EXPECT_EQ(type(std::string("AT+MWIFIPS=") + c.args + "\r"), c.log + ERROR_REPLY) << c.args;
    EXPECT_EQ(ps_state(), c.state) << c.args;
  }
}

TEST_F(RadioTest, TransmitPower) {
  // The default power is 15 dBm, and " dBm" is followed directly by the OK reply with no CR LF.
  EXPECT_EQ(type("AT+MTXP=?\r"), "15 dBm" + OK_REPLY);
  // Values above 31, negative values, empty input and input that is not fully numeric are rejected
  // before any SDK call.
  for (const char* args : {"32", "", "abc", "-1", "2x"}) {
    EXPECT_EQ(run(QVCmd_MTXP, args), ST_INVALID_INPUT) << args;
  }
  EXPECT_TRUE(fake_wifi().calls.empty());
  // Values 0 and 31 are both accepted, so the range is 0 to 31.
  EXPECT_EQ(type("AT+MTXP=31\r"), OK_REPLY);
  EXPECT_EQ(type("AT+MTXP=0\r"), OK_REPLY);
  EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{"set_tx_power 31", "set_tx_power 0"}));
  EXPECT_EQ(type("AT+MTXP=?\r"), "0 dBm" + OK_REPLY);

  g_profile.msg_level = 3;
  fake_wifi().tx_power_set_result = WIFI_ERROR;
  // A failed set prints the SDK function name at level 3. A failed get gives a plain ERROR with no
  // text.
  EXPECT_EQ(type("AT+MTXP=10\r"), "Error : wiced_wifi_set_tx_power()\r\n" + ERROR_REPLY);
  fake_wifi().tx_power_get_result = WIFI_ERROR;
  EXPECT_EQ(type("AT+MTXP=?\r"), ERROR_REPLY);
}

TEST_F(RadioTest, MacQuery) { EXPECT_EQ(type("AT+MMAC=?\r"), "02:00:00:00:00:01\r\n" + OK_REPLY); }

TEST_F(RadioTest, MacSetSavesEverywhereAndRestarts) {
  struct Case {
    const char* args;
    std::string mac;
  };
  // An empty argument stores 02:00:00:00:00:01, the same address the query shows at start.
  const Case cases[] = {{"02:1A:2B:00:00:01", std::string("\x02\x1a\x2b\x00\x00\x01", 6)},
                        {"", std::string("\x02\x00\x00\x00\x00\x01", 6)}};
  for (const Case& c : cases) {
    SetUp();
    // The fake clock starts at zero so the total delay before the restart can be read afterwards.
    fake_rtos_set_time_ms(0);
    EXPECT_THROW(run(QVCmd_MMAC, c.args), FakeSystemReset) << c.args;
    EXPECT_EQ(output(), OK_REPLY) << c.args;
    // The address must reach RAM, the stored profile, the Wi-Fi section and the chip before the
    // restart.
    EXPECT_EQ(bytes(g_profile.mac_address, 6), c.mac);
    EXPECT_EQ(bytes(stored().mac_address, 6), c.mac);
    EXPECT_EQ(bytes(wifi_section().mac_address, 6), c.mac);
    EXPECT_EQ(bytes(fake_wifi().mac, 6), c.mac);
    EXPECT_EQ(rtos_time_ms(), 600u);  // 100 ms, then the orderly reset's 500 ms
    EXPECT_EQ(fake_board_reset_requests(), 1u);
  }
}

TEST_F(RadioTest, MacSetRefusesBadAddresses) {
  // All-FF, all-zero, five-octet and non-hex addresses are rejected.
  for (const char* args : {"FF:FF:FF:FF:FF:FF", "00:00:00:00:00:00", "02:1A:2B:00:00", "zz"}) {
    EXPECT_EQ(run(QVCmd_MMAC, args), ST_INVALID_INPUT) << args;
  }
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  // A rejected address makes no SDK call and requests no restart.
  EXPECT_TRUE(fake_wifi().calls.empty());
  EXPECT_EQ(flash_writes(), 2u);
}

}  // namespace
