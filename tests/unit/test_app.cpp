// Start-up, the main loop's byte routing, LEDs, reset and AT+MRESET.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/monitor.h"
#include "at/cmd_table.h"
#include "console/console.h"
#include "net/socket_options.h"
#include "platform/security_section.h"
#include "platform/wifi_config.h"
#include "profile_fixture.h"
#include "serial/serial.h"

namespace {

// Runs each app test from the FirmwareTest start state with the monitor cleared. Tear-down clears
// the monitor again and resets g_input_wait, because the start-up test leaves it set at 1.
class AppTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    QVMonitor_Clear();
  }
  void TearDown() override {
    QVMonitor_Clear();
    g_input_wait = 0;
  }
};

// ---- LEDs ------------------------------------------------------------------------

struct LedCase {
  const char* name;
  // The first six values go straight to QVApp_LedControl. By the cases, which selects both LEDs
  // (0), link (1), data (2) or none (3). The LEDs are active low: a nonzero low byte of final_on
  // leaves the pin at 0.
  uint32_t which, init, count, on_ms, off_ms, final_on;
  int link;  // expected level of GPIO 11 (-1: untouched, stays at its preset 1)
  int data;  // expected level of GPIO 12
  // Fake-clock time taken by the blinks, count × (on + low byte of off). For example, StartupBlink
  // is 3 × (5 + 50) = 165, and DarkTimeUsesLow8Bits is 2 × (5 + (266 & 0xFF)) = 30.
  uint32_t elapsed_ms;
};

class LedTest : public AppTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedTest, FinalLevelsAndBlinkTime) {
  const LedCase& c = GetParam();
  // Both pins are preset to 1, so an LED the call does not touch still reads 1.
  fake_board_set_gpio_input(BOARD_GPIO_LINK_LED, true);
  fake_board_set_gpio_input(BOARD_GPIO_DATA_LED, true);
  // The clock starts at 1000, so the elapsed time is measured from a nonzero point.
  fake_rtos_set_time_ms(1000);
  QVApp_LedControl(c.which, c.init, c.count, c.on_ms, c.off_ms, c.final_on);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_LINK_LED), c.link < 0 ? 1u : uint32_t(c.link));
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_DATA_LED), c.data < 0 ? 1u : uint32_t(c.data));
  EXPECT_EQ(rtos_time_ms() - 1000, c.elapsed_ms);
  // The pins are configured as push-pull outputs only when init is 1. Otherwise the fake keeps -1,
  // meaning unconfigured.
  const int32_t config = c.init == 1 ? BOARD_GPIO_OUTPUT_PUSH_PULL : -1;
  EXPECT_EQ(fake_board_gpio_config(BOARD_GPIO_LINK_LED), config);
  EXPECT_EQ(fake_board_gpio_config(BOARD_GPIO_DATA_LED), config);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LedTest,
    ::testing::Values(LedCase{"StartupBlink", 0, 1, 3, 5, 50, 0, 1, 1, 165},
                      LedCase{"LinkLitWithoutBlink", 1, 0, 0, 0, 0, 1, 0, -1, 0},
                      LedCase{"DataDark", 2, 0, 0, 0, 0, 0, -1, 1, 0},
                      LedCase{"DataLitAfterBlinks", 2, 0, 2, 10, 20, 7, -1, 0, 60},
                      LedCase{"DarkTimeUsesLow8Bits", 1, 0, 2, 5, 256 + 10, 0, 1, -1, 30},
                      LedCase{"FinalOnUsesLow8Bits", 0, 0, 0, 0, 0, 0x100, 1, 1, 0},
                      LedCase{"NoLedOnlyWaits", 3, 0, 2, 5, 7, 1, -1, -1, 24}),
    [](const ::testing::TestParamInfo<LedCase>& info) { return std::string(info.param.name); });

// Drives only the data pin high, which is dark. The link pin keeps its level of 0 after reset.
TEST_F(AppTest, DataLedOffDrivesItsPinHigh) {
  QVApp_DataLedOff();
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_DATA_LED), 1u);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_LINK_LED), 0u);
}

// ---- main loop routing -----------------------------------------------------------

// The bytes arrive in one burst and are routed as the main loop does it.
void feed(const std::string& bytes) {
  fake_uart_receive(bytes);
  // The loop ends only once QVApp_HandleInput has consumed every queued byte. Each pass hands it
  // the whole span that is waiting, as one burst.
  while (ring_used(g_rx_ring) > 0) {
    const uint8_t* waiting = nullptr;
    const uint32_t count = QVConsole_PeekInput(&waiting);
    QVApp_HandleInput(waiting, count);
  }
}

TEST_F(AppTest, CommandModeEchoesCarriageReturnAsLineBreakAndSkipsLineFeed) {
  // The carriage return is echoed as "\r\n" and the line feed is dropped, so exactly one line
  // break comes before the reply.
  feed("AT\r\n");
  EXPECT_EQ(output(), "AT\r\n[OK]\r\n");
}

TEST_F(AppTest, WithoutEchoOnlyTheStatusLineAppears) {
  g_profile.echo_mode = 0;
  feed("AT\r\n");
  EXPECT_EQ(output(), "[OK]\r\n");
}

TEST_F(AppTest, LinesInOneBurstAnswerInTurn) {
  // The unknown "AT+X" gets the invalid-input reply. The third line is answered with no line break
  // after its echo.
  feed("AT\r\nAT+X\rA/");
  EXPECT_EQ(output(), "AT\r\n[OK]\r\nAT+X\r\n[ERROR: INVALID INPUT]\r\nA/[ERROR: INVALID INPUT]\r\n");
}

// A command that reads its own data from the serial link finds the bytes
// that followed its line in the same burst; the rest is the next command.
TEST_F(AppTest, CommandDataInTheSameBurstGoesToTheCommand) {
  // MCERT takes the 5 bytes "hello" that follow its line as data. The "AT\r" after them is the
  // next command, which gives the second [OK].
  g_profile.echo_mode = 0;
  feed("AT+MCERT=W,C,5\rhelloAT\r");
  EXPECT_EQ(output(), "[OK]\r\n[OK]\r\n");
  const uint8_t* section = fake_dct_section(DCT_SECURITY_SECTION);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(section) + SECURITY_CERT_OFFSET, 6),
            std::string("hello\0", 6));
}

TEST_F(AppTest, BytesOutsideCommandModeAreNeitherEchoedNorRead) {
  // Any nonzero data mode, including 0xFF, keeps the bytes away from the reader. The lone "\r" fed
  // in command mode then only echoes "\r\n", because it meets an empty line.
  for (uint8_t mode : {1, 2, 0xFF}) {
    g_data_mode = mode;
    feed("AT\r");
    g_data_mode = 0;
    feed("\r");  // would run "AT" if the bytes above had reached the reader
    EXPECT_EQ(output(), "\r\n") << "mode " << int(mode);
    fake_uart_clear_output();
  }
}

// ---- start-up steps --------------------------------------------------------------

TEST_F(AppTest, GpioInitAppliesEachEntry) {
  // Each entry is {direction, pin, config, level}. Profile pin n maps to board GPIO n-1, and only
  // the low byte of config is applied, so 0x104 becomes 4.
  g_profile.gpio_config[0] = {1, 1, 3, 1};      // output high
  g_profile.gpio_config[1] = {1, 5, 0x104, 0};  // output low, config low byte
  g_profile.gpio_config[2] = {1, 6, 3, 2};      // other level: left as initialised
  g_profile.gpio_config[3] = {0, 7, 2, 1};      // input: no level driven
  g_profile.gpio_config[4] = {1, 0, 3, 1};      // no such pin
  // These preset inputs let the test tell driven levels from levels that were left alone. GPIO 5
  // stays 1 and GPIO 6 stays 0.
  fake_board_set_gpio_input(4, true);
  fake_board_set_gpio_input(5, true);
  fake_board_set_gpio_input(6, false);
  QVApp_GpioInit();
  EXPECT_EQ(fake_board_gpio_config(0), 3);
  EXPECT_EQ(fake_board_gpio_level(0), 1u);
  EXPECT_EQ(fake_board_gpio_config(4), 4);
  EXPECT_EQ(fake_board_gpio_level(4), 0u);
  EXPECT_EQ(fake_board_gpio_config(5), 3);
  EXPECT_EQ(fake_board_gpio_level(5), 1u);
  EXPECT_EQ(fake_board_gpio_config(6), 2);
  EXPECT_EQ(fake_board_gpio_level(6), 0u);
  // Pin 0 maps to no GPIO, so the entry for it leaves nothing configured, and the last GPIO stays
  // at -1.
  EXPECT_EQ(fake_board_gpio_config(BOARD_GPIO_COUNT - 1), -1);
}

TEST_F(AppTest, ConfiguredFlagIsClearedOnlyInStationModeWhenSet) {
  struct Case {
    uint8_t wifi_mode;
    uint8_t flag;
    uint8_t expected;
    uint32_t writes;
  };
  // The cases are: station mode with the flag set, which clears it with one write; access-point
  // mode, which leaves it; and a flag already 0, which needs no write. Byte 1 checks that only
  // byte 0 changes.
  for (const Case& c : {Case{0, 1, 0, 1}, Case{1, 1, 1, 0}, Case{0, 0, 0, 0}}) {
    fake_dct_reset();
    uint8_t* section = fake_dct_section(DCT_WIFI_CONFIG_SECTION);
    section[0] = c.flag;
    section[1] = 0x42;
    g_profile.wifi_mode = c.wifi_mode;
    QVApp_ClearConfiguredFlag();
    EXPECT_EQ(section[0], c.expected);
    EXPECT_EQ(section[1], 0x42);
    EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), c.writes);
  }
}

TEST_F(AppTest, JoinOnceFlagIsClearedInFlashWithoutOtherUnsavedChanges) {
  for (const char* open_type : {"O", "S", "SO"}) {
    // Saves with the flag set, then makes an unsaved msg_level change. The stored msg_level stays
    // at its factory value 2, so the clear rewrites the stored image, not the RAM profile.
    g_profile.boot_join_once = 1;
    std::strcpy(g_profile.scon_open_type, open_type);
    QVProfile_Save();
    g_profile.msg_level = 3;  // unsaved
    QVApp_AutoStart();
    const DeviceProfile* stored = &stored_profile();
    EXPECT_EQ(g_profile.boot_join_once, 0) << open_type;
    EXPECT_EQ(stored->boot_join_once, 0) << open_type;
    EXPECT_EQ(stored->msg_level, 2) << open_type;
    // Restores msg_level so that the next iteration's save stores 2 again.
    g_profile.msg_level = 2;
  }
}

TEST_F(AppTest, WithoutJoinOnceFlagNothingIsWritten) {
  for (const char* open_type : {"O", "S", "SO"}) {
    std::strcpy(g_profile.scon_open_type, open_type);
    QVApp_AutoStart();
  }
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u);
}

TEST_F(AppTest, PlatformInitTracesAndReturnsOnANormalStart) {
  // The trace appears only at message level 3. A normal start returns 0 and never requests a
  // reset.
  for (uint8_t level : {2, 3}) {
    fake_uart_clear_output();
    g_profile.msg_level = level;
    EXPECT_EQ(QVPlatform_Init(), 0);
    EXPECT_EQ(output(), level == 3 ? "\r\nPlatform BCMUSI11 initialised\r\n" : "");
  }
  EXPECT_EQ(fake_board_reset_requests(), 0u);
}

TEST_F(AppTest, PlatformInitAfterAWatchdogResetAnnouncesItAndResetsAgain) {
  struct Case {
    uint8_t level;
    const char* expected;
  };
  // After a watchdog reset, level 1 prints only the reset event, while level 3 also prints the
  // trace and the watchdog line.
  for (const Case& c :
       {Case{1, "\r\n[Reset Event]\r\n"},
        Case{3, "\r\nPlatform BCMUSI11 initialised\r\nWatchdog reset occurred previously.\r\n"
                "\r\n[Reset Event]\r\n"}}) {
    fake_uart_clear_output();
    g_profile.msg_level = c.level;
    fake_board_set_watchdog_cause(true);
    // The clock is zeroed on each pass, so reading 10 ms shows the wait before the reset.
    fake_rtos_set_time_ms(0);
    EXPECT_THROW(QVPlatform_Init(), FakeSystemReset);
    EXPECT_EQ(output(), c.expected);
    EXPECT_EQ(rtos_time_ms(), 10u);
  }
}

// ---- reset -----------------------------------------------------------------------

TEST_F(AppTest, ResetWaits500MsThenResetsTheSystem) {
  // The fake reset throws FakeSystemReset after the 500 ms wait, with exactly one reset request.
  EXPECT_THROW(QVApp_Reset(), FakeSystemReset);
  EXPECT_EQ(rtos_time_ms(), 500u);
  EXPECT_EQ(fake_board_reset_requests(), 1u);
}

TEST_F(AppTest, MresetPrintsOkThenResets) {
  char args[] = "";
  // [OK] must already be printed when the reset throws.
  EXPECT_THROW(QVCmd_MRESET(args, "+MRESET", 7), FakeSystemReset);
  EXPECT_EQ(output(), "[OK]\r\n");
  EXPECT_EQ(fake_board_reset_requests(), 1u);
}

// ---- the whole start-up ------------------------------------------------------------

// The last thread created with that name (empty name when there is none).
FakeThreadInfo created_thread(const std::string& name) {
  // Searches from the newest thread backwards, so a later thread with the same name wins.
  for (uint32_t i = fake_rtos_thread_count(); i > 0; --i) {
    if (fake_rtos_thread(i - 1).name == name) return fake_rtos_thread(i - 1);
  }
  ADD_FAILURE() << "no thread " << name;
  return FakeThreadInfo{};
}

TEST_F(AppTest, StartUpRunsUntilTheFirstCommand) {
  // A profile that selects the UART, so the first command runs instead of
  // switching interfaces.
  g_profile.stdio_mode = 1;
  // The UART selection and a GPIO entry are stored in flash, then RAM and g_stdio_mode are wiped.
  // application_start must therefore load them from flash.
  g_profile.gpio_config[0] = {1, 1, 3, 1};
  QVProfile_Save();
  g_stdio_mode = 0;
  std::memset(&g_profile, 0, sizeof(g_profile));

  std::atomic<bool> reset_seen{false};
  // application_start only leaves through the reset thrown by AT+MRESET, so it runs on its own
  // thread.
  std::thread app([&] {
    try {
      application_start();
    } catch (const FakeSystemReset&) {
      reset_seen = true;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s until g_input_wait reads 1, the point the test name calls the first
  // command.
  while (g_input_wait.load() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(g_input_wait.load(), 1u);
  EXPECT_EQ(output(), "Tarko310 Version 1.0.0.0 (Orvane Co.Ltd)\r\n");

  // The command arrives in one burst, and its reset ends the app thread, which is then joined.
  fake_uart_receive("AT+MRESET\r");
  app.join();
  EXPECT_TRUE(reset_seen);
  EXPECT_EQ(output(), "Tarko310 Version 1.0.0.0 (Orvane Co.Ltd)\r\nAT+MRESET\r\n[OK]\r\n");

  const FakeThreadInfo monitor = created_thread("system monitor");
  EXPECT_EQ(monitor.priority, 0);
  EXPECT_EQ(monitor.stack_size, 512u);
  const FakeThreadInfo button = created_thread("check gpio thread");
  EXPECT_EQ(button.priority, 10);
  EXPECT_EQ(button.stack_size, 4096u);
  EXPECT_EQ(button.arg, 0u);
  // The SPI slave is set up from the profile's mode bits (factory 9).
  EXPECT_EQ(fake_spi_init_calls(), 1u);
  EXPECT_TRUE(fake_spi_settings().msb_first);
  EXPECT_FALSE(fake_spi_settings().second_edge);
  EXPECT_EQ(g_stdio_mode.load(), 1);
  EXPECT_EQ(g_tcp_send_timeout_ms.load(), 5000u);
  EXPECT_EQ(fake_wifi_init_calls(), 1u);
  // GPIO 0 is high from the stored entry {1, 1, 3, 1}, so that entry was applied at start-up.
  EXPECT_EQ(fake_board_gpio_level(0), 1u);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_LINK_LED), 1u);
  EXPECT_EQ(fake_board_gpio_level(BOARD_GPIO_DATA_LED), 1u);
  const uint32_t refreshes = fake_board_watchdog_refreshes();
  // Firing the timed events must refresh the watchdog exactly once, after which the monitor check
  // passes.
  EXPECT_GE(fake_rtos_fire_timed_events(), 1u);
  EXPECT_EQ(fake_board_watchdog_refreshes(), refreshes + 1);
  EXPECT_TRUE(QVMonitor_Check());
}

}  // namespace
