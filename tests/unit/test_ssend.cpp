// AT+SSEND: argument rules, the echo, chunks of 1400 bytes, the time-out
// and the three attempts.
#include <cstring>

#include "app/monitor.h"
#include "net/data_mode.h"
#include "unit/socket_fixture.h"

namespace {

class SsendTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    claim_tcp(0, 0, ip(10, 0, 0, 1), 80, 40000);  // TCP client, socket 0
    claim_udp(1, 0, ip(10, 0, 0, 7), 7000, 5001);  // UDP client
    claim_tcp(2, 1, 0, 0, 5000, 0, SC_PLAIN, 0);   // TCP server, no client
    claim_udp(3, 1, 0, 0, 6000);                   // UDP server, no peer yet
    g_profile.msg_level = 3;
  }

  void TearDown() override {
    clear_all();
    SocketTest::TearDown();
  }

  // The serial bytes that follow the command line.
  static StatusCode ssend(const std::string& args, const std::string& serial = "") {
    fake_uart_receive(serial);
    fake_uart_clear_output();
    return run(QVCmd_SSEND, args);
  }
};

TEST_F(SsendTest, RefusedArguments) {
  struct Case {
    const char* args;
    const char* printed;
  };
  const Case cases[] = {
      {"", ""},
      {"9,,,10", ""},        // no such channel
      {"5,,,10", ""},        // channel not in use
      {"x,,,10", ""},
      {"2,,,10", ""},        // TCP server without a client
      {"3,,,10", ""},        // UDP server without a known peer
      {"0,,,", ""},          // SendSize missing
      {"0,,,1x", ""},
      {"0,,,10,abc", "[0,,,10"},  // the echo stays unfinished
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ssend(c.args), ST_INVALID_INPUT) << c.args;
    EXPECT_EQ(output(), c.printed) << c.args;
  }
  EXPECT_TRUE(fake_net_tcp(0)->sent.empty());
}

TEST_F(SsendTest, TcpBlockWithTheDefaultTimeout) {
  EXPECT_EQ(ssend("0,,,10", "0123456789"), ST_OK);
  EXPECT_EQ(output(), "[0,,,10]\r\n");
  EXPECT_EQ(fake_net_tcp(0)->sent, std::vector<std::string>{"0123456789"});
  EXPECT_EQ(g_cur_scid.load(), 0);
  EXPECT_EQ(g_input_wait.load(), 0u);
  EXPECT_EQ(g_tx_len.load(), 0u);
}

TEST_F(SsendTest, TcpIgnoresTheAddressFields) {
  EXPECT_EQ(ssend("0,192.168.0.9,7000,3", "abc"), ST_OK);
  EXPECT_EQ(output(), "[0,,,3]\r\n");
  EXPECT_EQ(QVNetwork_ChannelCopy(0).remote.ipv4, ip(10, 0, 0, 1));
}

TEST_F(SsendTest, UdpPeerFromTheCommandIsKept) {
  EXPECT_EQ(ssend("1,192.168.0.9,7000,5,2000", "hello"), ST_OK);
  EXPECT_EQ(output(), "[1,192.168.0.9,7000,5,2000]\r\n");
  ASSERT_EQ(fake_net_udp_sends().size(), 1u);
  EXPECT_EQ(fake_net_udp_sends()[0].address.ipv4, ip(192, 168, 0, 9));
  EXPECT_EQ(fake_net_udp_sends()[0].port, 7000);
  EXPECT_EQ(fake_net_udp_sends()[0].data, "hello");
  // Later sends go there too.
  EXPECT_EQ(ssend("1,,,2", "hi"), ST_OK);
  EXPECT_EQ(output(), "[1,,,2]\r\n");
  EXPECT_EQ(fake_net_udp_sends()[1].address.ipv4, ip(192, 168, 0, 9));
  // A UDP server learns its peer from the command.
  EXPECT_EQ(ssend("3,10.0.0.3,9999,1", "!"), ST_OK);
  EXPECT_EQ(fake_net_udp_sends()[2].port, 9999);
  // An all-zero address is taken but echoed in the short form.
  EXPECT_EQ(ssend("3,0.0.0.0,9999,1", "!"), ST_OK);
  EXPECT_EQ(output(), "[3,,,1]\r\n");
}

TEST_F(SsendTest, LongBlockGoesOutIn1400ByteChunks) {
  std::string block;
  for (int i = 0; i < 3000; ++i) block.push_back(static_cast<char>(i % 251));
  // The serial ring holds 2047 bytes: feed from another thread while the
  // command reads.
  std::thread host([&block] {
    for (size_t at = 0; at < block.size(); at += 500) {
      while (ring_free(g_rx_ring) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      fake_uart_receive(block.substr(at, 500));
    }
  });
  fake_uart_clear_output();
  EXPECT_EQ(run(QVCmd_SSEND, "0,,,3000,10000"), ST_OK);
  host.join();
  const std::vector<std::string> sent = fake_net_tcp(0)->sent;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 1400u);
  EXPECT_EQ(sent[1].size(), 1400u);
  EXPECT_EQ(sent[0] + sent[1] + sent[2], block);
}

TEST_F(SsendTest, TooFewBytesEndWithAnErrorAfterTheTimeout) {
  EXPECT_EQ(ssend("0,,,10,30", "abcd"), ST_ERROR);
  EXPECT_EQ(output(), "[0,,,10,30]\r\nQVCmd_SSEND: Timeout\r\n\r\n");
  EXPECT_TRUE(fake_net_tcp(0)->sent.empty());
  EXPECT_EQ(g_input_wait.load(), 0u);
  // The bytes not taken stay for the command reader.
  EXPECT_EQ(ring_used(g_rx_ring), 4u);
  uint8_t rest[4];
  QVSerial_StdinRead(rest, 4);
}

TEST_F(SsendTest, ThreeAttemptsThenTheSendError) {
  fake_net_tcp(0)->plan.send_result = -2;
  EXPECT_EQ(ssend("0,,,3", "abc"), ST_TCP_SEND_ERROR);
  const std::string log = "QVNetwork_NetTx : wiced_tcp_send_buffer error (-2) 10.0.0.1:80/40000\r\n";
  EXPECT_EQ(output(), "[0,,,3]\r\n" + log + "QVCmd_SSEND: DataBufferTransmit try again\r\n\r\n" + log +
                          "QVCmd_SSEND: DataBufferTransmit try again\r\n\r\n" + log +
                          "QVCmd_SSEND: DataBufferTransmit fail\r\n\r\n");
}

TEST_F(SsendTest, DataModeBytesStillBufferedGoToTheirOwnChannelFirst) {
  g_cur_scid = 1;
  std::memcpy(g_tx_buf, "typed", 5);
  g_tx_len = 5;
  EXPECT_EQ(ssend("0,,,2", "ok"), ST_OK);
  ASSERT_EQ(fake_net_udp_sends().size(), 1u);
  EXPECT_EQ(fake_net_udp_sends()[0].data, "typed");
  EXPECT_EQ(fake_net_tcp(0)->sent, std::vector<std::string>{"ok"});
}

}  // namespace
