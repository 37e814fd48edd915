// The software monitor table and the system monitor thread.
#include "app/monitor.h"
#include "fakes/fakes.h"

#include <gtest/gtest.h>

namespace {

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_reset_all();
    QVMonitor_Clear();
    g_input_wait = 0;
  }
  void TearDown() override { QVMonitor_Clear(); }
};

TEST_F(MonitorTest, SixthRegistrationFailsAndTheFirstFiveStayInForce) {
  MonitorRecord records[6];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QVMonitor_Register(&records[i], 1000 + i), 0);
  fake_rtos_set_time_ms(500);
  EXPECT_EQ(QVMonitor_Register(&records[5], 10), -1);
  EXPECT_EQ(records[5].start_ms.load(), 0u);
  EXPECT_EQ(records[5].period_ms.load(), 0u);
  // The rejected record is not supervised: it would be overdue by now.
  fake_rtos_set_time_ms(1000);
  EXPECT_TRUE(QVMonitor_Check());
  // The fifth one is: with the first four restarted it alone expires, after
  // its own period of 1004 ms.
  for (int i = 0; i < 4; ++i) QVMonitor_Update(&records[i], 5000);
  fake_rtos_set_time_ms(1004);
  EXPECT_TRUE(QVMonitor_Check());
  fake_rtos_set_time_ms(1005);
  EXPECT_FALSE(QVMonitor_Check());
}

TEST_F(MonitorTest, UpdateRestartsOnlyARecordThatHasNotExpired) {
  MonitorRecord record;
  fake_rtos_set_time_ms(100);
  ASSERT_EQ(QVMonitor_Register(&record, 1000), 0);
  fake_rtos_set_time_ms(1100);  // exactly the period: not yet expired
  QVMonitor_Update(&record, 2000);
  EXPECT_EQ(record.start_ms.load(), 1100u);
  EXPECT_EQ(record.period_ms.load(), 2000u);
  fake_rtos_set_time_ms(3101);  // one past the new period
  EXPECT_EQ(QVMonitor_Update(&record, 30000), 0);
  EXPECT_EQ(record.start_ms.load(), 1100u);
  EXPECT_EQ(record.period_ms.load(), 2000u);
  EXPECT_FALSE(QVMonitor_Check());
}

TEST_F(MonitorTest, ElapsedTimeSurvivesTheClockWrapping) {
  MonitorRecord record;
  fake_rtos_set_time_ms(0xFFFFFF00u);
  ASSERT_EQ(QVMonitor_Register(&record, 1000), 0);
  fake_rtos_set_time_ms(0x100);  // 512 ms later
  EXPECT_TRUE(QVMonitor_Check());
  fake_rtos_set_time_ms(0x300);  // 1024 ms later
  EXPECT_FALSE(QVMonitor_Check());
}

TEST_F(MonitorTest, MainMonitorIsKeptFreshWhileTheMainLoopWaitsForInput) {
  ASSERT_EQ(QVMonitor_Register(&g_main_monitor, MAIN_MONITOR_PERIOD_MS), 0);
  g_input_wait = 1;
  for (uint32_t hour = 1; hour <= 5; ++hour) {
    fake_rtos_advance_ms(19900);
    ASSERT_TRUE(QVMonitor_Check()) << "pass " << hour;
  }
  g_input_wait = 0;  // a handler now runs for too long
  fake_rtos_advance_ms(30001);
  EXPECT_FALSE(QVMonitor_Check());
}

TEST_F(MonitorTest, ThreadRefreshesTheWatchdogUntilAMonitorIsOverdue) {
  MonitorRecord record;
  ASSERT_EQ(QVMonitor_Register(&record, 50000), 0);
  // Each pass sleeps 19900 ms: passes at 0, 19900 and 39800 are fine, the
  // pass at 59700 finds the record overdue and hogs the CPU for good.
  EXPECT_THROW(QVMonitor_Thread(0), FakeCpuHogged);
  EXPECT_EQ(fake_board_watchdog_refreshes(), 3u);
  EXPECT_EQ(rtos_time_ms(), 59700u);
}

}  // namespace
