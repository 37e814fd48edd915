// Status printer texts, levels and data-path side effects; the AT+MHELP
// listing.
#include <cstring>
#include <string>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "at/status.h"
#include "at_fixture.h"

namespace {

// One status call: the code and channel passed to QVS2w_StatusNotify, the message level set
// beforehand, and the exact UART text expected.
struct NotifyCase {
  uint32_t code;
  uint32_t scid;
  uint8_t level;
  std::string output;
};

class StatusNotifyTest : public AtTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(StatusNotifyTest, PrintsTextFromItsLevel) {
  const NotifyCase& c = GetParam();
  g_profile.msg_level = c.level;
  g_profile.wifi_mode = 2;  // no interface: no address lines after a link-up
  fake_uart_clear_output();
  QVS2w_StatusNotify(c.code, c.scid);
  EXPECT_EQ(output(), c.output) << "code " << c.code << " level " << int(c.level);
}

// Each code has a lowest level: OK, errors 1 to 3, code 5 and CONNECT from 2; code 4 from 3;
// DISCONNECT, the link and reset events and the TCP send error from 1. The channel prints in hex
// (10 gives a, 0x1F gives 1f). Level 0 prints none of these, code 12 prints only at level 3 as
// error 100, and 0xFFFFFFFF prints nothing at level 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusNotifyTest,
    ::testing::Values(
        NotifyCase{0, 0, 2, "[OK]\r\n"}, NotifyCase{0, 0, 1, ""},
        NotifyCase{1, 0, 2, "[ERROR]\r\n"}, NotifyCase{2, 0, 2, "[ERROR: INVALID INPUT]\r\n"},
        NotifyCase{3, 0, 2, "[ERROR: INVALID SCID]\r\n"},
        NotifyCase{4, 0, 3, "[ERROR: WiFi Status]\r\n"},
        NotifyCase{5, 0, 2, "[ERROR: Mode Status]\r\n"}, NotifyCase{5, 0, 1, ""},
        NotifyCase{6, 10, 2, "\r\n[CONNECT a]\r\n"}, NotifyCase{6, 10, 1, ""},
        NotifyCase{6, 0, 2, "\r\n[CONNECT 0]\r\n"},
        NotifyCase{7, 0x1F, 1, "\r\n[DISCONNECT 1f]\r\n"},
        NotifyCase{8, 0, 1, "\r\n[Link-Up Event]\r\n"},
        NotifyCase{9, 0, 1, "\r\n[Link-Down Event]\r\n"},
        NotifyCase{10, 0, 1, "\r\n[Reset Event]\r\n"},
        NotifyCase{11, 0, 1, "\r\n[TCP Send Error]\r\n"}, NotifyCase{11, 0, 0, ""},
        NotifyCase{0, 0, 0, ""}, NotifyCase{12, 0, 1, ""}, NotifyCase{12, 0, 2, ""},
        NotifyCase{12, 0, 3, "QVS2w_StatusNotify error 100 : 12\r\n"},
        NotifyCase{0xFFFFFFFF, 0, 2, ""}));

TEST_F(AtTest, LinkUpPrintsAddressLinesFromLevel2) {
  const std::string event = "\r\n[Link-Up Event]\r\n";
  const std::string addresses = "  IP Addr    : 0.0.0.0\r\n  Gateway    : 0.0.0.0\r\n";
  for (uint8_t mode : {0, 1}) {
    g_profile.wifi_mode = mode;
    g_profile.msg_level = 2;
    fake_uart_clear_output();
    QVS2w_StatusNotify(ST_LINK_UP, 0);
    EXPECT_EQ(output(), event + addresses) << "wifi_mode " << int(mode);
    g_profile.msg_level = 1;
    fake_uart_clear_output();
    QVS2w_StatusNotify(ST_LINK_UP, 0);
    EXPECT_EQ(output(), event);
  }
}

// Puts the globals in data mode on channel cur_scid, with 100 bytes buffered and the data LED lit,
// which it is while its line is low.
void enter_data_mode(uint8_t dmode_channel, uint8_t cur_scid) {
  g_data_mode = 1;
  g_dmode_channel = dmode_channel;
  g_cur_scid = cur_scid;
  g_tx_len = 100;
  board_gpio_output_low(BOARD_GPIO_DATA_LED);  // lit
}

// Command mode means data mode off, the transmit buffer emptied and the LED line high.
void expect_command_mode() {
  EXPECT_EQ(g_data_mode, 0);
  EXPECT_EQ(g_tx_len, 0u);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_DATA_LED), 1u);  // dark
}

// An invalid-channel status ends data mode but leaves g_cur_scid as it was.
TEST_F(AtTest, InvalidScidLeavesDataMode) {
  enter_data_mode(1, 2);
  QVS2w_StatusNotify(ST_INVALID_SCID, 0);
  expect_command_mode();
  EXPECT_EQ(g_cur_scid, 2);
}

// The mode change happens even at level 1, where nothing is printed for this code.
TEST_F(AtTest, InvalidScidLeavesDataModeEvenWhenNotShown) {
  g_profile.msg_level = 1;
  enter_data_mode(0, SCID_NONE);
  QVS2w_StatusNotify(ST_INVALID_SCID, 0);
  EXPECT_EQ(output(), "");
  expect_command_mode();
}

// With g_dmode_channel 1, a disconnect of the current channel only clears it to SCID_NONE; data
// mode and the 100 buffered bytes stay.
TEST_F(AtTest, DisconnectOfCurrentDataChannelClearsItAndStaysInDataMode) {
  enter_data_mode(1, 2);
  QVS2w_StatusNotify(ST_DISCONNECT, 2);
  EXPECT_EQ(output(), "\r\n[DISCONNECT 2]\r\n");
  EXPECT_EQ(g_cur_scid, SCID_NONE);
  EXPECT_EQ(g_data_mode, 1);
  EXPECT_EQ(g_tx_len, 100u);
}

// A disconnect of any other channel changes nothing.
TEST_F(AtTest, DisconnectOfOtherChannelKeepsCurrentChannel) {
  enter_data_mode(1, 3);
  QVS2w_StatusNotify(ST_DISCONNECT, 2);
  EXPECT_EQ(g_cur_scid, 3);
  EXPECT_EQ(g_data_mode, 1);
}

// With g_dmode_channel 0, a disconnect ends data mode and empties the buffer.
TEST_F(AtTest, DisconnectWithoutDataModeServiceReturnsToCommandMode) {
  enter_data_mode(0, 2);
  QVS2w_StatusNotify(ST_DISCONNECT, 2);
  expect_command_mode();
  EXPECT_EQ(g_cur_scid, 2);  // only a data-mode service clears the channel
}

// Codes 3 and 7 are left out because they are the ones that change data mode.
TEST_F(AtTest, OtherCodesKeepDataMode) {
  for (uint32_t code : {0u, 1u, 2u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u}) {
    enter_data_mode(0, 2);
    QVS2w_StatusNotify(code, 2);
    EXPECT_EQ(g_data_mode, 1) << "code " << code;
    EXPECT_EQ(g_tx_len, 100u) << "code " << code;
    EXPECT_EQ(g_cur_scid, 2) << "code " << code;
  }
}

// The exact MHELP text is a header, then each described command, with its usage on an indented
// line when it has one; it holds 33 command lines.
const char* const HELP_LISTING =
    "Command        Description & Usage\r\n"
    "AT+WJOIN       WiFi Association\r\n"
    "AT+WLEAVE      WiFi Disassociation\r\n"
    "AT+WSCAN       WiFi Scan\r\n"
    "               =<SSID>,<BSSID>,<Channel>\r\n"
    "AT+WSET        WiFi Configuration\r\n"
    "               =? or =<WiFiMode>,<SSID>,<BSSID>,<Channel>\r\n"
    "AT+WSEC        WiFi Security Configuration\r\n"
    "               =? or =<WiFiMode>,<SecType>,<PreSharedKey>\r\n"
    "AT+WNET        Network Configuration\r\n"
    "               =? or =<DHCP>,<IP>,<SN>,<GW>\r\n"
    "AT+WSTAT       Get Current WiFi Status\r\n"
    "AT+WWPS        WiFi WPS Association\r\n"
    "               =<Mode>,<PinNum>\r\n"
    "AT+WREG        Country Configuration\r\n"
    "               =? or =<Country>\r\n"
    "AT+WADNS       Add DNS Server\r\n"
    "               =? or =<DNSServer1>,<DNSServer2>\r\n"
    "AT+SCON        Socket Open/Connect\r\n"
    "               =? or =<OpenTyp>,<SockTyp>,<R-IP>,<R-Port>,<L-Port>,<D-Mode>\r\n"
    "AT+SMGMT       Socket View/Close\r\n"
    "               =? or =<SocketID>\r\n"
    "AT+SSEND       Send Data\r\n"
    "               =<SocketID>,<RemoteIP>,<RemotePort>,<SendSize>\r\n"
    "AT+SDATA       Return to Data Mode\r\n"
    "AT+SFORM       Define Data Receive Header Form\r\n"
    "               =? or =<Format>,<Start>,<Delim>,<End>,<Cls1>,<Cls2>\r\n"
    "AT+MPROF       Profile Management\r\n"
    "               =<Action>\r\n"
    "AT+MFDEF       Factory Reset\r\n"
    "               =FR\r\n"
    "AT+MRESET      Reset\r\n"
    "AT+MMSG        Set Message Print Level\r\n"
    "               =? or =<Level>\r\n"
    "AT+MMAC        Set MAC Address\r\n"
    "               =? or =<MAC>\r\n"
    "AT+MINFO       Get System Information\r\n"
    "AT+MECHO       Set/Get Echo Mode\r\n"
    "               =? or =<Mode>\r\n"
    "AT+MHELP       Print Command Description and Usage\r\n"
    "AT+MMCUPS      ToDo\r\n"
    "AT+MWIFIPS     Wi-Fi Power Save Mode Enable/Disable\r\n"
    "               =? or =<Action>,<Delay> (<Delay> can be used when set 2 of <Action> "
    "parameter\r\n"
    "AT+MTXP        ToDo\r\n"
    "AT+MCERT       ToDo\r\n"
    "AT+USET        UART Configuration\r\n"
    "               =? or =<BR>,<Parity>,<WordL>,<StopB>,<FlowC>\r\n"
    "AT+MSPI        SPI Configuration\r\n"
    "               =<STDIOmode>,<Rising/Falling Edge>,<Idle Low/High>,<MSB/LSB First>\r\n"
    "AT+FPING       PING Test\r\n"
    "               =<RepeatCnt>,<TargetIP>\r\n"
    "AT+FDNS        DNS Query\r\n"
    "               =<HostName>,<Timeout>\r\n"
    "AT+FWEBS       WEB Server Start/Stop\r\n"
    "               =? or =<Action>,<Type>\r\n"
    "AT+FSOCK       SOCKET Extension Option\r\n"
    "               =<Option>,<Value>\r\n";

TEST_F(AtTest, HelpListsEveryDescribedCommandThenOk) {
  const std::string help = type("AT+MHELP\r");
  EXPECT_EQ(help, std::string(HELP_LISTING) + OK_REPLY);
  uint32_t commands = 0;
  // Each command line follows a CRLF, the first one included, and searching again from at+1 moves
  // past the last match.
  for (size_t at = help.find("\r\nAT+"); at != std::string::npos; at = help.find("\r\nAT+", at + 1)) {
    commands++;
  }
  EXPECT_EQ(commands, 33u);
}

// Level 1 shows the listing but not the OK reply; level 0 shows nothing.
TEST_F(AtTest, HelpIsCommandOutputShownAtLevel1) {
  g_profile.msg_level = 1;
  EXPECT_EQ(type("AT+MHELP\r"), HELP_LISTING);
  g_profile.msg_level = 0;
  EXPECT_EQ(type("AT+MHELP\r"), "");
}

// Every entry is reachable by its own name (the dispatcher takes the first
// prefix match), including those the listing leaves out.
TEST_F(AtTest, NoTableNameIsShadowedByAnEarlierOne) {
  // Walks the table up to the entry with a null name, counting entries.
  uint32_t entries = 0;
  for (const AtCommandEntry* e = g_at_cmd_table; e->name != nullptr; e++, entries++) {
    // A later name whose start matches an earlier name, in any letter case, would be dispatched to
    // the earlier entry; a 0 from str_ncase_equal marks such a match.
    for (const AtCommandEntry* earlier = g_at_cmd_table; earlier != e; earlier++) {
      EXPECT_NE(str_ncase_equal(e->name, earlier->name, strlen(earlier->name)), 0)
          << e->name << " is shadowed by " << earlier->name;
    }
    EXPECT_NE(e->handler, nullptr) << e->name;
  }
  EXPECT_EQ(entries, AT_CMD_COUNT);
  // The entry at AT_CMD_COUNT ends the table, with its handler, description and usage all null.
  const AtCommandEntry& end = g_at_cmd_table[AT_CMD_COUNT];
  EXPECT_EQ(end.handler, nullptr);
  EXPECT_EQ(end.description, nullptr);
  EXPECT_EQ(end.usage, nullptr);
}

}  // namespace
