// The send path: QVNetwork_NetTx, data mode with its 1461-byte flush and
// nagle timer, the "+++" escape, AT+SDATA, and leaving data mode.
#include "app/app.h"
#include "net/data_mode.h"
#include "unit/socket_fixture.h"

namespace {

class SendPathTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    fresh_channel();
  }

  // A UDP client on SCID 0 as the data-mode channel, data mode on, nothing
  // buffered or sent yet.
  static void fresh_channel() {
    clear_all();
    fake_net_reset();
    claim_udp(0, 0, ip(10, 0, 0, 7), 7000, 5001, 1);
    stop_timers();
    g_esc_count = 0;
    g_tx_len = 0;
    g_dmode_channel = 1;
    g_cur_scid = 0;
    QVS2w_EnterDataMode();
    fake_uart_clear_output();
  }

  void TearDown() override {
    clear_all();
    SocketTest::TearDown();
  }

  static void input(const std::string& bytes) {
    for (char byte : bytes) QVS2w_DataModeInput(static_cast<uint8_t>(byte));
  }

  // What the peer received, one string per datagram.
  static std::vector<std::string> sent() {
    std::vector<std::string> blocks;
    for (const FakeUdpSend& send : fake_net_udp_sends()) blocks.push_back(send.data);
    return blocks;
  }

  static void nagle_fires() {
    fake_rtos_fire_timed_event(g_nagle_timer);
    serve_queue();
  }

  static void escape_fires() { fake_rtos_fire_timed_event(g_autoesc_timer); }

  static bool data_led_lit() { return fake_board_gpio_level(BOARD_GPIO_DATA_LED) == 0; }
};

TEST_F(SendPathTest, TimersAreRegisteredOnTheNetworkingWorkerAndStopped) {
  EXPECT_EQ(fake_rtos_timed_event_period(g_nagle_timer), 100u);
  EXPECT_EQ(fake_rtos_timed_event_period(g_autoesc_timer), 1000u);
  EXPECT_FALSE(fake_rtos_timed_event_running(g_nagle_timer));
  EXPECT_FALSE(fake_rtos_timed_event_running(g_autoesc_timer));
}

TEST_F(SendPathTest, BurstGoesOutIn1461ByteBlocksAndTheRestAfterThePause) {
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  input(burst);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0], burst.substr(0, 1461));
  EXPECT_EQ(sent()[1], burst.substr(1461, 1461));
  EXPECT_EQ(g_tx_len.load(), 78u);
  EXPECT_TRUE(fake_rtos_timed_event_running(g_nagle_timer));
  nagle_fires();
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2], burst.substr(2922));
  EXPECT_EQ(g_tx_len.load(), 0u);
  EXPECT_FALSE(fake_rtos_timed_event_running(g_nagle_timer));
  EXPECT_EQ(fake_net_udp_sends()[0].address.ipv4, ip(10, 0, 0, 7));
  EXPECT_EQ(fake_net_udp_sends()[0].port, 7000);
}

TEST_F(SendPathTest, NagleTimerRestartsAtTheFirstByteAndEveryHundredth) {
  input("x");
  EXPECT_TRUE(fake_rtos_timed_event_running(g_nagle_timer));
  rtos_timed_event_stop(g_nagle_timer);
  input(std::string(98, 'x'));  // 99 held
  EXPECT_FALSE(fake_rtos_timed_event_running(g_nagle_timer));
  input("x");  // the hundredth
  EXPECT_TRUE(fake_rtos_timed_event_running(g_nagle_timer));
  nagle_fires();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].size(), 100u);
  // A late tick with nothing held sends nothing.
  nagle_fires();
  EXPECT_EQ(sent().size(), 1u);
}

struct EscapeCase {
  const char* what;
  const char* typed;
  bool escape_timer_fires;
  const char* held;  // transmit buffer afterwards
  bool data_mode;
  const char* printed;
};

const EscapeCase ESCAPE_CASES[] = {
    {"three + and silence leave data mode", "+++", true, "", false, "[OK]\r\n"},
    {"bytes before the escape stay buffered", "ab+++", true, "ab", false, "[OK]\r\n"},
    {"a fourth + is data", "++++", false, "++++", true, ""},
    {"a fourth + after silence is still data", "++++", true, "++++", true, ""},
    {"+ + a is data at once", "++a", false, "++a", true, ""},
    {"+ and silence is data", "+", true, "+", true, ""},
    {"two + and silence are data", "++", true, "++", true, ""},
    {"+ in the middle of data", "a+b", false, "a+b", true, ""},
    {"escape, then more + are held again", "++++++", false, "++++", true, ""},
};

TEST_F(SendPathTest, EscapeRules) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    fresh_channel();
    input(c.typed);
    if (c.escape_timer_fires) escape_fires();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_tx_buf), g_tx_len.load()), c.held)
        << c.what;
    EXPECT_EQ(g_data_mode.load(), c.data_mode ? 1 : 0) << c.what;
    EXPECT_EQ(data_led_lit(), c.data_mode) << c.what;
    EXPECT_EQ(output(), c.printed) << c.what;
    EXPECT_TRUE(sent().empty()) << c.what;
  }
}

// What the taken hook learns: the bytes reported so far, and the bytes that
// had been sent when it was told.
uint32_t s_reported = 0;
std::vector<size_t> s_sent_at_report;

void record_taken(uint32_t count) {
  s_reported += count;
  size_t sent_bytes = 0;
  for (const FakeUdpSend& send : fake_net_udp_sends()) sent_bytes += send.data.size();
  s_sent_at_report.push_back(sent_bytes);
}

// A run handed over in one call ends exactly as the same bytes one by one,
// and every byte taken is reported once, before the block holding it is sent.
TEST_F(SendPathTest, RunOfBytesEqualsByteByByte) {
  std::string long_run;
  for (int i = 0; i < 3100; ++i) long_run.push_back(static_cast<char>('A' + i % 50));
  const std::string runs[] = {"abc", long_run, "++a", "a+b", "++++x", "x+++", "+", ""};
  for (const std::string& run : runs) {
    fresh_channel();
    input(run);
    const std::vector<std::string> one_by_one = sent();
    const std::string held(reinterpret_cast<const char*>(g_tx_buf), g_tx_len.load());
    const uint8_t escapes = g_esc_count.load();
    const bool flush_pending = fake_rtos_timed_event_running(g_nagle_timer);

    fresh_channel();
    s_reported = 0;
    s_sent_at_report.clear();
    const uint32_t taken = QVS2w_DataModeInputRun(reinterpret_cast<const uint8_t*>(run.data()),
                                                  uint32_t(run.size()), record_taken);
    EXPECT_EQ(taken, run.size()) << run;
    EXPECT_EQ(s_reported, taken) << run.substr(0, 20);
    EXPECT_EQ(sent(), one_by_one) << run.substr(0, 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_tx_buf), g_tx_len.load()), held)
        << run.substr(0, 20);
    EXPECT_EQ(g_esc_count.load(), escapes) << run;
    EXPECT_EQ(fake_rtos_timed_event_running(g_nagle_timer), flush_pending) << run.substr(0, 20);
  }
  // The long run: 1461 bytes reported with nothing sent, then the next 1461.
  fresh_channel();
  s_sent_at_report.clear();
  QVS2w_DataModeInputRun(reinterpret_cast<const uint8_t*>(long_run.data()), uint32_t(long_run.size()),
                         record_taken);
  EXPECT_EQ(s_sent_at_report, (std::vector<size_t>{0, 1461, 2922}));
  // Outside data mode nothing is taken: the bytes belong to the command reader.
  fresh_channel();
  g_data_mode = 0;
  EXPECT_EQ(QVS2w_DataModeInputRun(reinterpret_cast<const uint8_t*>("AT\r"), 3, nullptr), 0u);
  EXPECT_EQ(g_tx_len.load(), 0u);
}

TEST_F(SendPathTest, EscapeTimerStartsWithEachPlus) {
  input("+");
  EXPECT_TRUE(fake_rtos_timed_event_running(g_autoesc_timer));
  escape_fires();
  EXPECT_FALSE(fake_rtos_timed_event_running(g_autoesc_timer));
  EXPECT_TRUE(fake_rtos_timed_event_running(g_nagle_timer));  // the replayed "+" waits to go out
  nagle_fires();
  EXPECT_EQ(sent(), std::vector<std::string>{"+"});
}

TEST_F(SendPathTest, BytesBufferedBeforeTheEscapeAreStillSent) {
  input("data+++");
  escape_fires();
  EXPECT_EQ(g_data_mode.load(), 0);
  nagle_fires();
  EXPECT_EQ(sent(), std::vector<std::string>{"data"});
}

TEST_F(SendPathTest, WithoutACurrentChannelBytesAreDroppedButTheEscapeWorks) {
  g_cur_scid = SCID_NONE;
  input("abc+d");
  EXPECT_EQ(g_tx_len.load(), 0u);
  input("+++");
  escape_fires();
  EXPECT_EQ(g_data_mode.load(), 0);
  EXPECT_EQ(output(), OK_REPLY);
}

TEST_F(SendPathTest, SendFailuresInDataMode) {
  // TCP failure: reported, data mode stays.
  clear_all();
  claim_tcp(0, 0, ip(10, 0, 0, 1), 80, 40000, 1);
  fake_net_tcp(0)->plan.send_result = -3;
  input("abc");
  nagle_fires();
  EXPECT_EQ(output(), "\r\n[TCP Send Error]\r\n");
  EXPECT_EQ(g_data_mode.load(), 1);

  // The channel has gone: INVALID SCID ends data mode and drops the buffer.
  clear_all();
  fake_uart_clear_output();
  input("abc");
  nagle_fires();
  EXPECT_EQ(output(), "[ERROR: INVALID SCID]\r\n");
  EXPECT_EQ(g_data_mode.load(), 0);
  EXPECT_EQ(g_tx_len.load(), 0u);
  EXPECT_FALSE(data_led_lit());
}

TEST_F(SendPathTest, FullBufferFailureIsReportedByTheByteHandler) {
  fake_net_udp(0)->plan.send_result = -1;
  g_profile.msg_level = 3;
  input(std::string(1461, 'q'));
  EXPECT_EQ(output(), "UDP tx packet failed\r\nQVS2w_DataCharProcess : error 211\r\n[ERROR]\r\n");
  EXPECT_EQ(g_tx_len.load(), 0u);
}

TEST_F(SendPathTest, NetTxRules) {
  const uint8_t data[] = "payload";
  EXPECT_EQ(QVNetwork_NetTx(3, data, 7), ST_INVALID_SCID);
  EXPECT_EQ(QVNetwork_NetTx(9, data, 7), ST_INVALID_SCID);
  claim_tcp(1, 1, 0, 0, 5000, 0, SC_PLAIN, 0);  // server without a client
  EXPECT_EQ(QVNetwork_NetTx(1, data, 7), ST_OK);
  EXPECT_TRUE(fake_net_tcp(0)->sent.empty());
  claim_tcp(2, 0, ip(10, 0, 0, 1), 80, 40000);
  EXPECT_EQ(QVNetwork_NetTx(2, data, 7), ST_OK);
  EXPECT_EQ(fake_net_tcp(1)->sent, std::vector<std::string>{"payload"});
  fake_net_tcp(1)->plan.send_result = -7;
  g_profile.msg_level = 3;
  EXPECT_EQ(QVNetwork_NetTx(2, data, 7), ST_TCP_SEND_ERROR);
  EXPECT_EQ(output(), "QVNetwork_NetTx : wiced_tcp_send_buffer error (-7) 10.0.0.1:80/40000\r\n");
  claim_udp(3, 1, 0, 0, 6000);  // UDP server that has heard from nobody
  fake_uart_clear_output();
  EXPECT_EQ(QVNetwork_NetTx(3, data, 7), ST_ERROR);
  EXPECT_EQ(output(), "UDP tx packet failed\r\n");
}

TEST_F(SendPathTest, SdataRules) {
  g_data_mode = 0;
  EXPECT_EQ(run(QVCmd_SDATA, ""), ST_OK);  // current channel in use
  EXPECT_EQ(g_data_mode.load(), 1);
  EXPECT_TRUE(data_led_lit());

  g_data_mode = 0;
  g_cur_scid = SCID_NONE;
  EXPECT_EQ(run(QVCmd_SDATA, ""), ST_OK);  // stored "TSN": a server waiting for a client
  std::memcpy(g_profile.scon_sock_type, "UCN", 4);
  g_data_mode = 0;
  EXPECT_EQ(run(QVCmd_SDATA, ""), ST_ERROR);
  EXPECT_EQ(g_data_mode.load(), 0);

  g_dmode_channel = 0;
  EXPECT_EQ(run(QVCmd_SDATA, ""), ST_MODE_STATUS);
}

TEST_F(SendPathTest, DisconnectOfTheDataChannelEndsDataMode) {
  input("held");
  // A data-mode channel clears the flag before it notifies.
  g_dmode_channel = 0;
  QVS2w_StatusNotify(ST_DISCONNECT, 0);
  EXPECT_EQ(g_data_mode.load(), 0);
  EXPECT_EQ(g_tx_len.load(), 0u);
}

}  // namespace
