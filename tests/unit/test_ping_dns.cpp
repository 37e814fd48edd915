// AT+FPING and AT+FDNS against the fake SDK's ping and host-name lookup.
#include <string>

#include "unit/wifi_fixture.h"

namespace {

class PingDnsTest : public WifiTest {};

TEST_F(PingDnsTest, PingPrintsOneLinePerRequest) {
  // The fake hands out one queued result per ping request, in order. Six requests use up all six
  // entries: three replies with their round-trip times, then a timeout, a link-down and a plain
  // error.
  fake_wifi().pings = {{WIFI_SUCCESS, 12},  {WIFI_SUCCESS, 7}, {WIFI_SUCCESS, 1234},
                       {WIFI_TIMEOUT, 900}, {WIFI_NOT_UP, 0},  {WIFI_ERROR, 0}};
  // Reply times are right-aligned to three places, so 12 prints as " 12" and 7 as "  7", while
  // 1234 prints unpadded. WIFI_NOT_UP and WIFI_ERROR both print "Ping error". The command still
  // ends in OK when some pings fail.
  EXPECT_EQ(type("AT+FPING=6,192.168.12.1\r"),
            "Ping Reply :  12 ms\r\nPing Reply :   7 ms\r\nPing Reply : 1234 ms\r\n"
            "Ping timeout\r\nPing error\r\nPing error\r\n" +
                OK_REPLY);
  // The address is packed most significant octet first: 192, 168, 12 and 1 give C0, A8, 0C and 01.
  EXPECT_EQ(fake_wifi().ping_addresses, std::vector<uint32_t>(6, 0xC0A80C01));
  EXPECT_EQ(fake_wifi().ping_interfaces, std::vector<WifiInterface>(6, WIFI_STA_INTERFACE));
}

TEST_F(PingDnsTest, PingUsesTheInterfaceOfTheMode) {
  // Mode 1 sends the pings over the AP interface instead of the station interface used at factory
  // settings.
  g_profile.wifi_mode = 1;
  // No results are queued here, so each ping comes back as a timeout. The spaces around the
  // address are accepted.
  EXPECT_EQ(type("AT+FPING=2, 10.0.0.9 \r"), "Ping timeout\r\nPing timeout\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().ping_interfaces, std::vector<WifiInterface>(2, WIFI_AP_INTERFACE));
  EXPECT_EQ(fake_wifi().ping_addresses, std::vector<uint32_t>(2, 0x0A000009));
}

TEST_F(PingDnsTest, PingArguments) {
  struct Case {
    const char* args;
    std::string answer;
    size_t pings;
  };
  // A count of 0 and the non-numeric "abc" both answer OK without pinging. A count of 51, a
  // missing address, a three-part address, an octet of 256, an empty count and a host name are all
  // invalid. A count of 50 is accepted.
  const Case cases[] = {
      {"0,1.2.3.4", OK_REPLY, 0},  {"abc,1.2.3.4", OK_REPLY, 0},   {"51,1.2.3.4", INVALID_REPLY, 0},
      {"3", INVALID_REPLY, 0},     {"3,1.2.3", INVALID_REPLY, 0},  {"3,1.2.3.256", INVALID_REPLY, 0},
      {"", INVALID_REPLY, 0},      {",1.2.3.4", INVALID_REPLY, 0}, {"1,host", INVALID_REPLY, 0},
      {"50,1.2.3.4", "", 50},
  };
  for (const Case& c : cases) {
    // The fixture is set up again for each case so that the ping record is empty and the size
    // check counts only this case's pings.
    SetUp();
    const std::string answer = type(std::string("AT+FPING=") + c.args + "\r");
    // With 50 pings the answer is fifty result lines, so only the ping count is checked.
    if (c.pings == 0) EXPECT_EQ(answer, c.answer) << c.args;
    EXPECT_EQ(fake_wifi().ping_addresses.size(), c.pings) << c.args;
  }
}

TEST_F(PingDnsTest, DnsPrintsTheAddress) {
  fake_wifi().lookup_address = 0xC0A80C7B;
  EXPECT_EQ(type("AT+FDNS=printer.lan,3000\r"), "192.168.12.123\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().lookup_name, "printer.lan");
  EXPECT_EQ(fake_wifi().lookup_timeout_ms, 3000u);
  // Double quotes let a comma be part of the name. A timeout of 0 is passed through unchanged.
  EXPECT_EQ(type("AT+FDNS=\"quoted,name\",0\r"), "192.168.12.123\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().lookup_name, "quoted,name");
  EXPECT_EQ(fake_wifi().lookup_timeout_ms, 0u);
}

TEST_F(PingDnsTest, DnsFailureIsAPlainError) {
  fake_wifi().lookup_result = WIFI_TIMEOUT;
  // Even at message level 3 a failed lookup adds no text before the ERROR reply.
  g_profile.msg_level = 3;
  EXPECT_EQ(type("AT+FDNS=name-that-does-not-resolve,3000\r"), ERROR_REPLY);
}

TEST_F(PingDnsTest, DnsArguments) {
  // The command needs a non-empty name, a comma and a non-negative numeric timeout. A name alone,
  // an empty line, an empty name, an empty timeout, "abc" and -1 are all rejected.
  for (const char* args : {"somehost", "", ",3000", "host,", "host,abc", "host,-1"}) {
    EXPECT_EQ(type(std::string("AT+FDNS=") + args + "\r"), INVALID_REPLY) << args;
  }
  // None of the rejected lines reached the lookup, so the recorded name stays empty.
  EXPECT_EQ(fake_wifi().lookup_name, "");
}

}  // namespace
