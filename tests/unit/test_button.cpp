// The function button: press counting over the 100 ms polls (also when
// polls come late) and the actions for one, two, three and more presses.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/button.h"
#include "profile_fixture.h"
#include "serial/spi.h"

namespace {

constexpr const char* AP_TEXT = "Set AP Mode & Web Server Launch\r\n";
constexpr const char* OTA_TEXT = "Set OTA Mode\r\n";
constexpr const char* FACTORY_TEXT = "Set Factory Default\r\n";
constexpr const char* ERROR_TEXT = "Error\r\n";

class ButtonTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    QVProfile_Save();  // a stored image to start from
    fake_uart_clear_output();
  }
};

// ---- counting ------------------------------------------------------------------

struct Press {
  uint32_t at_ms;
  uint32_t hold_ms;
};

struct Action {
  std::string name;
  uint32_t at_ms;  // time of the poll that ran it
  bool operator==(const Action&) const = default;
};

std::string action_name(const std::string& output) {
  for (const char* text : {AP_TEXT, OTA_TEXT, FACTORY_TEXT, ERROR_TEXT}) {
    if (output.rfind(text, 0) == 0) return text;
  }
  return "unexpected: " + output;
}

// How late the poll due at a time comes (a loaded host), in ms.
using Lateness = std::function<uint32_t(uint32_t due_ms)>;

// Runs the thread's passes over a timeline of presses (the button reads low
// while pressed) until until_ms or a restart; returns the actions it ran.
std::vector<Action> run_timeline(const std::vector<Press>& presses, uint32_t until_ms,
                                 const Lateness& late = nullptr) {
  ButtonState state{false, 0, 0, 0};
  std::vector<Action> actions;
  fake_rtos_set_time_ms(0);
  while (rtos_time_ms() < until_ms) {
    if (late) fake_rtos_advance_ms(late(rtos_time_ms()));
    const uint32_t now = rtos_time_ms();
    bool pressed = false;
    for (const Press& p : presses) pressed = pressed || (now >= p.at_ms && now < p.at_ms + p.hold_ms);
    fake_board_set_gpio_input(BOARD_GPIO_BUTTON, !pressed);
    fake_uart_clear_output();
    const uint32_t entries = fake_bootloader_update_entries();
    try {
      QVButton_Step(state);
    } catch (const FakeSystemReset&) {
      actions.push_back({action_name(fake_uart_output()), now});
      break;
    }
    if (!fake_uart_output().empty()) actions.push_back({action_name(fake_uart_output()), now});
    if (fake_bootloader_update_entries() != entries && fake_uart_output() != OTA_TEXT) {
      actions.push_back({"update entry without its message", now});
    }
    EXPECT_EQ(rtos_time_ms() - now, BUTTON_POLL_MS);
  }
  return actions;
}

std::vector<Press> presses_every(uint32_t count, uint32_t first_ms, uint32_t gap_ms, uint32_t hold_ms) {
  std::vector<Press> presses;
  for (uint32_t i = 0; i < count; ++i) presses.push_back({first_ms + i * gap_ms, hold_ms});
  return presses;
}

struct CountCase {
  const char* name;
  std::vector<Press> presses;
  std::vector<Action> expected;
};

class ButtonCountTest : public ButtonTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ButtonCountTest, ActionRunsFiveHundredMsAfterTheLastPress) {
  const CountCase& c = GetParam();
  EXPECT_EQ(run_timeline(c.presses, 6000), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, ButtonCountTest,
    ::testing::Values(
        CountCase{"None", {}, {}},
        CountCase{"One", {{200, 150}}, {{AP_TEXT, 700}}},
        CountCase{"TwoAt300ms", presses_every(2, 200, 300, 150), {{OTA_TEXT, 1000}}},
        CountCase{"Three", presses_every(3, 200, 300, 150), {{FACTORY_TEXT, 1300}}},
        CountCase{"Four", presses_every(4, 200, 300, 150), {{ERROR_TEXT, 1600}}},
        CountCase{"Five", presses_every(5, 200, 300, 150), {{ERROR_TEXT, 1900}}},
        CountCase{"StormOfTen", presses_every(10, 200, 200, 100), {{ERROR_TEXT, 2500}}},
        // The first press alone is due before the second comes, and restarts.
        CountCase{"TwoAt600ms", presses_every(2, 200, 600, 150), {{AP_TEXT, 700}}},
        // Presses 500 ms apart still add up: the window restarts at each.
        CountCase{"TwoAt500ms", presses_every(2, 200, 500, 150), {{OTA_TEXT, 1200}}},
        CountCase{"HeldCountsOnce", {{200, 3000}}, {{AP_TEXT, 700}}},
        CountCase{"HeldSinceStartCountsOnlyAfterRelease", {{0, 1000}, {1500, 150}}, {{AP_TEXT, 2000}}},
        // Two OTA requests in a row: the entry returned, the thread goes on.
        CountCase{"TwoPairs", {{200, 150}, {500, 150}, {2000, 150}, {2300, 150}},
                  {{OTA_TEXT, 1000}, {OTA_TEXT, 2800}}}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// Polls that come late do not stretch the 500 ms window: it is measured on
// the clock from the poll that saw the last press.
struct LateCase {
  const char* name;
  std::vector<Press> presses;
  Lateness late;
  std::vector<Action> expected;
};

class ButtonLatePollTest : public ButtonTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ButtonLatePollTest, WindowHoldsWhenPollsComeLate) {
  const LateCase& c = GetParam();
  EXPECT_EQ(run_timeline(c.presses, 6000, c.late), c.expected);
}

uint32_t every_poll_30_ms_late(uint32_t) { return 30; }

INSTANTIATE_TEST_SUITE_P(
    Presses, ButtonLatePollTest,
    ::testing::Values(
        // Polls at 30, 160, 290 ...: the first press is seen at 290; the
        // first poll 500 ms later (810) also sees the second press (800),
        // but the window had closed: the first press alone is due. Counted
        // in polls, the window would have run until 940 and taken the second.
        LateCase{"TwoAt600msCountOneByOne", presses_every(2, 200, 600, 150), every_poll_30_ms_late,
                 {{AP_TEXT, 810}}},
        // Seen at 290 and 680, 390 ms apart: they add up.
        LateCase{"TwoAt400msAddUp", presses_every(2, 200, 400, 200), every_poll_30_ms_late,
                 {{OTA_TEXT, 1200}}},
        // The second press of a pair comes while a poll is 150 ms late: it
        // is dated when a poll on time would have seen it (600), inside the
        // window, not when the late poll saw it (750).
        LateCase{"VeryLatePollKeepsThePressInTheWindow", presses_every(2, 200, 400, 200),
                 [](uint32_t due) -> uint32_t { return due == 600 ? 150 : 0; }, {{OTA_TEXT, 1150}}},
        // The pair (seen at 200 and 500) is due from 1000; the poll at 950
        // is early for it, the next comes 200 ms late (1250) and sees a new
        // press, which a poll on time would have seen at 1050, after the
        // window: the pair's action runs first, the new press starts its
        // own count.
        LateCase{"LatePollAfterTheWindowActsFirst", {{200, 150}, {500, 150}, {1200, 150}},
                 [](uint32_t due) -> uint32_t { return due == 900 ? 50 : due == 1050 ? 200 : 0; },
                 {{OTA_TEXT, 1250}, {AP_TEXT, 1550}}}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// ---- actions --------------------------------------------------------------------

TEST_F(ButtonTest, OnePressStoresTheAccessPointProfileAndRestarts) {
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xA3, 0xB4, 0xC5};
  fake_wifi_set_mac(mac);
  // A stored start-up service and settings the action keeps.
  std::strcpy(g_profile.scon_open_type, "S");
  std::strcpy(g_profile.scon_sock_type, "UCN");
  std::strcpy(g_profile.scon_remote_ip, "10.1.2.3");
  g_profile.scon_remote_port = 7000;
  g_profile.ap_channel = 11;
  std::strcpy(g_profile.web_server_type, "S");
  std::strcpy(g_profile.ap_ssid, "a-much-longer-ssid-of-32-letters");
  QVProfile_Save();
  DeviceProfile expected = stored_profile();
  // An unsaved RAM change must not reach the flash.
  g_profile.msg_level = 3;
  const std::string ram_before = ram_image();

  fake_uart_clear_output();
  EXPECT_THROW(QVButton_Action(1), FakeSystemReset);
  EXPECT_EQ(fake_uart_output().rfind(std::string(AP_TEXT) + "[OK]\r\n", 0), 0u) << fake_uart_output();
  EXPECT_EQ(ram_image(), ram_before);

  expected.wifi_mode = 1;
  expected.dhcp_enabled = 0;
  std::memset(expected.ap_ssid, 0, sizeof expected.ap_ssid);
  std::strcpy(expected.ap_ssid, "Tarko310_AP_021122A3B4C5");
  expected.ap_security = 0x00400006;
  std::memset(expected.ap_key, 0, sizeof expected.ap_key);
  std::memcpy(expected.ap_key, "581703926", 9);
  expected.ap_key_len = 9;
  for (char* field : {expected.ip_address, expected.gateway}) {
    std::memset(field, 0, 16);
    std::strcpy(field, "192.168.12.1");
  }
  std::memset(expected.subnet_mask, 0, sizeof expected.subnet_mask);
  std::strcpy(expected.subnet_mask, "255.255.255.0");
  expected.boot_join_once = 1;
  std::memset(expected.scon_open_type, 0, sizeof expected.scon_open_type);
  std::strcpy(expected.scon_open_type, "O");
  std::memset(expected.scon_sock_type, 0, sizeof expected.scon_sock_type);
  std::strcpy(expected.scon_sock_type, "TSN");
  std::memset(expected.scon_remote_ip, 0, sizeof expected.scon_remote_ip);
  expected.scon_remote_port = 0;
  expected.scon_local_port = 5000;
  expected.scon_data_mode = 1;
  EXPECT_EQ(std::memcmp(&stored_profile(), &expected, sizeof expected), 0);
  EXPECT_EQ(stored_profile().ap_channel, 11);
  EXPECT_STREQ(stored_profile().web_server_type, "S");
}

TEST_F(ButtonTest, TwoPressesHandOverToTheUpdateMode) {
  const std::string stored = stored_image();
  QVButton_Action(2);
  EXPECT_EQ(fake_uart_output(), OTA_TEXT);
  EXPECT_EQ(fake_bootloader_update_entries(), 1u);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(stored_image(), stored);
}

TEST_F(ButtonTest, ThreePressesRestoreFactoryDefaultsAndRestart) {
  g_profile.echo_mode = 0;
  std::strcpy(g_profile.sta_ssid, "changed");
  QVProfile_Save();
  EXPECT_THROW(QVButton_Action(3), FakeSystemReset);
  EXPECT_EQ(fake_uart_output().rfind(std::string(FACTORY_TEXT) + "[OK]\r\n", 0), 0u) << fake_uart_output();
  const DeviceProfile saved = stored_profile();
  std::memset(&g_profile, 0, sizeof g_profile);
  QVProfile_SetDefaults();
  EXPECT_EQ(std::memcmp(&saved, &g_profile, sizeof g_profile), 0);
  EXPECT_EQ(saved.echo_mode, 1);
}

TEST_F(ButtonTest, FourOrMorePressesOnlyPrintError) {
  const std::string stored = stored_image();
  for (uint32_t count : {4u, 5u, 10u, 0u}) {
    fake_uart_clear_output();
    QVButton_Action(count);
    EXPECT_EQ(fake_uart_output(), ERROR_TEXT) << count;
  }
  EXPECT_EQ(fake_bootloader_update_entries(), 0u);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(stored_image(), stored);
}

TEST_F(ButtonTest, EveryPassReleasesAReceiveStopOfTheSpiLink) {
  g_spi_tx_ring.head = 0;
    g_spi_tx_ring.tail = 0;
  QVSpi_Init({0, 26, 30000000, 9, 8});
  fake_spi_transfer(std::string(RX_RING_SIZE - SPI_RX_STOP_FREE, 'x'));
  EXPECT_EQ(fake_spi_transfer("\xF0\xF0\xF0\xF0"), "\xF1\x04\xF0\xF0");
  ring_consume(g_rx_ring, ring_used(g_rx_ring));  // the main loop has read everything
  fake_board_set_gpio_input(BOARD_GPIO_BUTTON, true);
  ButtonState state{true, 0, 0, 0};
  QVButton_Step(state);
  EXPECT_EQ(fake_spi_transfer("\xF0\xF0"), "\xF1\x03");
}

}  // namespace
