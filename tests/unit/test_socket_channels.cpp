// The socket channel table and AT+SMGMT: the list lines, the argument
// rules, the free-SCID lookup and closing channels from outside.
#include "unit/socket_fixture.h"

namespace {

class ChannelTest : public SocketTest {};

TEST_F(ChannelTest, ListWithNoChannelIsTheCountLineOnly) {
  EXPECT_EQ(type("AT+SMGMT=?\r"),
            "Number of Sockets : 0 (SCID/Mode/Remote/Local/DataMode)\r\n" + OK_REPLY);
}

TEST_F(ChannelTest, ListLinesByteForByte) {
  claim_tcp(0, 1, 0, 0, 5000, 1, SC_PLAIN, 0);                  // server waiting for a client
  claim_udp(1, 0, ip(10, 0, 0, 7), 7000, 5001);                 // UDP client
  claim_tcp(3, 0, ip(192, 168, 1, 20), 443, 40000, 0, SC_TLS);  // TLS client
  claim_udp(5, 1, ip(172, 16, 0, 1), 0, 6000);                  // address known, port 0
  fake_uart_clear_output();
  EXPECT_EQ(run(QVCmd_SMGMT, "?"), ST_OK);
  EXPECT_EQ(output(),
            "Number of Sockets : 4 (SCID/Mode/Remote/Local/DataMode)\r\n"
            "0/TSN/0.0.0.0:0/5000/1\r\n"
            "1/UCN/10.0.0.7:7000/5001/0\r\n"
            "3/TCS/192.168.1.20:443/40000/0\r\n"
            "5/USN/172.16.0.1:0/6000/0\r\n");

  // A client from 192.168.0.10 port 49152 connects to the server.
  QVNetwork_SetRemote(0, NetIpAddress{4, ip(192, 168, 0, 10)}, 49152);
  fake_uart_clear_output();
  run(QVCmd_SMGMT, "?");
  EXPECT_NE(output().find("0/TSN/192.168.0.10:49152/5000/1\r\n"), std::string::npos);

  // No address record: neither address nor colon.
  QVNetwork_SetRemote(0, NetIpAddress{0, 0}, 0);
  fake_uart_clear_output();
  run(QVCmd_SMGMT, "?");
  EXPECT_NE(output().find("\r\n0/TSN/0/5000/1\r\n"), std::string::npos);
  clear_all();
}

TEST_F(ChannelTest, ArgumentRules) {
  claim_tcp(0, 0, ip(10, 0, 0, 1), 80, 40000);
  claim_udp(2, 0, ip(10, 0, 0, 2), 7000, 7001);
  struct Case {
    const char* args;
    StatusCode expected;
  };
  const Case cases[] = {
      {"", ST_OK},                // nothing after "=": nothing done
      {"x", ST_INVALID_SCID},     // not a number
      {"1x", ST_INVALID_SCID},
      {"5", ST_INVALID_INPUT},    // channel not in use
      {"9", ST_INVALID_INPUT},    // above 7
      {"261", ST_INVALID_INPUT},  // low 8 bits: 5, not in use
  };
  for (const Case& c : cases) EXPECT_EQ(run(QVCmd_SMGMT, c.args), c.expected) << c.args;
  EXPECT_EQ(fake_net_tcp(0)->disconnects + fake_net_udp(0)->shutdowns, 0u);

  // Only the low 8 bits name the channel: 258 closes channel 2, 256 channel 0.
  EXPECT_EQ(run(QVCmd_SMGMT, "258"), ST_OK);
  EXPECT_EQ(fake_net_udp(0)->shutdowns, 1u);
  EXPECT_EQ(run(QVCmd_SMGMT, "256"), ST_OK);
  EXPECT_EQ(fake_net_tcp(0)->disconnects, 1u);
  // The closer never deletes: the channel's thread does.
  EXPECT_EQ(fake_net_tcp(0)->deletes + fake_net_udp(0)->deletes, 0u);
  clear_all();
}

TEST_F(ChannelTest, AllClosesEveryChannelInUseAHundredMillisecondsApart) {
  claim_tcp(1, 0, ip(10, 0, 0, 1), 80, 40000);
  claim_tcp(4, 1, ip(10, 0, 0, 3), 5555, 5000);
  claim_udp(6, 1, 0, 0, 6000);
  const uint32_t start = rtos_time_ms();
  EXPECT_EQ(run(QVCmd_SMGMT, "all"), ST_OK);
  EXPECT_EQ(rtos_time_ms() - start, 300u);
  EXPECT_EQ(fake_net_tcp(0)->disconnects, 1u);
  EXPECT_EQ(fake_net_tcp(1)->disconnects, 1u);
  EXPECT_EQ(fake_net_udp(0)->shutdowns, 1u);
  EXPECT_EQ(QVNetwork_CloseAllSCList(), 0);  // still in use: entries are cleared by the threads
  clear_all();
  EXPECT_EQ(QVNetwork_CloseAllSCList(), 0);
}

TEST_F(ChannelTest, CloseOfAFreeOrUnknownChannel) {
  EXPECT_EQ(QVNetwork_CloseSCList(3), 3u);
  EXPECT_EQ(QVNetwork_CloseSCList(8), 3u);
  claim_tcp(3, 0, ip(10, 0, 0, 1), 80, 40000);
  EXPECT_EQ(QVNetwork_CloseSCList(3), 0u);
  clear_all();
}

TEST_F(ChannelTest, FreeScidIsTheLowestFreeOneAndNoneWhenAllEightAreInUse) {
  EXPECT_EQ(QVNetwork_GetFreeSCID(), 0);
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
    if (scid != 5) claim_udp(scid, 1, 0, 0, uint16_t(6000 + scid));
  }
  EXPECT_EQ(QVNetwork_GetFreeSCID(), 5);
  EXPECT_EQ(QVNetwork_IsValidSCID(5), 0u);
  EXPECT_EQ(QVNetwork_IsValidSCID(4), 1u);
  EXPECT_EQ(QVNetwork_IsValidSCID(8), 0u);
  claim_udp(5, 1, 0, 0, 6005);
  EXPECT_EQ(QVNetwork_GetFreeSCID(), 0xFF);
  clear_all();
}

TEST_F(ChannelTest, IpToText) {
  char text[IP_TEXT_SIZE];
  QVNetwork_IpToText(text, NetIpAddress{4, ip(255, 255, 255, 255)});
  EXPECT_STREQ(text, "255.255.255.255");
  QVNetwork_IpToText(text, NetIpAddress{4, ip(192, 168, 0, 10)});
  EXPECT_STREQ(text, "192.168.0.10");
}

}  // namespace
