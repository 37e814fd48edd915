// The data-mode module: what each way of leaving resets, the data-mode
// service and its current channel, and the transmit lock held across a
// leave.
#include <atomic>
#include <chrono>
#include <thread>

#include "net/data_mode.h"
#include "unit/at_fixture.h"

namespace {

class DataModeTest : public AtTest {
 protected:
  void SetUp() override {
    AtTest::SetUp();
    QVS2w_InitTxLock();
  }

  // Data mode on through a data-mode service on SCID 2, 100 bytes buffered.
  static void data_mode_on_channel_2() {
    QVS2w_StartDataService(2, true);
    g_tx_len = 100;
  }

  static bool data_led_lit() { return fake_board_gpio_level(BOARD_GPIO_DATA_LED) == 0; }
};

TEST_F(DataModeTest, EachReasonForLeavingResetsItsShareOfTheState) {
  struct Case {
    DataModeLeave reason;
    uint32_t tx_len;  // what stays buffered
    uint8_t scid;
    uint8_t service;
  };
  const Case cases[] = {
      {DATA_LEAVE_ESCAPE, 100, 2, 1},
      {DATA_LEAVE_CHANNEL_GONE, 0, 2, 1},
      {DATA_LEAVE_DISCONNECT, 0, 2, 1},
      {DATA_LEAVE_LINK_LOSS, 0, SCID_NONE, 0},
  };
  for (const Case& c : cases) {
    data_mode_on_channel_2();
    ASSERT_TRUE(data_led_lit());
    QVS2w_LeaveDataMode(c.reason);
    EXPECT_EQ(g_data_mode.load(), DATA_MODE_COMMAND) << int(c.reason);
    EXPECT_FALSE(data_led_lit()) << int(c.reason);
    EXPECT_EQ(g_tx_len.load(), c.tx_len) << int(c.reason);
    EXPECT_EQ(g_cur_scid.load(), c.scid) << int(c.reason);
    EXPECT_EQ(g_dmode_channel.load(), c.service) << int(c.reason);
  }
}

TEST_F(DataModeTest, ServiceSetsTheChannelAndEntersOnlyWhenAsked) {
  g_esc_count = 2;
  QVS2w_StartDataService(4, false);
  EXPECT_TRUE(QVS2w_DataServiceOpen());
  EXPECT_EQ(g_cur_scid.load(), 4);
  EXPECT_FALSE(QVS2w_InDataMode());

  QVS2w_StartDataService(5, true);
  EXPECT_TRUE(QVS2w_InDataMode());
  EXPECT_EQ(g_esc_count.load(), 0);  // no "+" of an earlier session is held
  EXPECT_TRUE(data_led_lit());

  QVS2w_EndDataService();
  EXPECT_FALSE(QVS2w_DataServiceOpen());
  EXPECT_FALSE(data_led_lit());
  EXPECT_TRUE(QVS2w_InDataMode());  // the disconnect line ends data mode, not this
}

TEST_F(DataModeTest, ADisconnectClearsOnlyTheServicesOwnCurrentChannel) {
  struct Case {
    bool service;
    uint32_t disconnected;
    uint8_t current_after;
  };
  const Case cases[] = {
      {true, 2, SCID_NONE},
      {true, 3, 2},
      {true, 2 + 256, 2},  // a wide number is not taken for its low byte
      {false, 2, 2},
  };
  for (const Case& c : cases) {
    QVS2w_StartDataService(2, false);
    if (!c.service) QVS2w_EndDataService();
    QVS2w_ForgetDisconnectedChannel(c.disconnected);
    EXPECT_EQ(g_cur_scid.load(), c.current_after) << c.service << " " << c.disconnected;
  }
}

// A writer of the transmit buffer holds the lock across a send: data mode
// must not end, nor its buffer empty, until it lets go.
TEST_F(DataModeTest, LeavingWaitsForTheHolderOfTheTransmitLock) {
  data_mode_on_channel_2();
  QVS2w_LockTx();
  std::atomic<bool> left{false};
  std::thread status_line([&] {
    QVS2w_LeaveDataMode(DATA_LEAVE_DISCONNECT);
    left = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(left.load());
  EXPECT_TRUE(QVS2w_InDataMode());
  EXPECT_EQ(g_tx_len.load(), 100u);
  QVS2w_UnlockTx();
  status_line.join();
  EXPECT_TRUE(left.load());
  EXPECT_FALSE(QVS2w_InDataMode());
  EXPECT_EQ(g_tx_len.load(), 0u);
}

}  // namespace
