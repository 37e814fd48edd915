// AT+SCON: the argument rules, what is stored, the mode, Wi-Fi and channel
// rules, and the thread a valid open starts.
#include "unit/socket_fixture.h"
#include "wifi/wifi_link.h"

namespace {

class SconTest : public SocketTest {
 protected:
  // Lets a started thread end at once: its socket cannot be created.
  static void end_thread_without_socket(int index, bool tcp) {
    if (tcp) {
      FakeTcpPlan plan;
      plan.create_result = -1;
      fake_net_plan_tcp(plan);
    } else {
      FakeUdpPlan plan;
      plan.create_result = -1;
      fake_net_plan_udp(plan);
    }
    fake_rtos_run_thread(uint32_t(index));
    serve_queue();
  }

  static std::string stored() {
    const DeviceProfile& p = g_profile;
    return std::string(p.scon_open_type) + "|" + p.scon_sock_type + "|" + p.scon_remote_ip + "|" +
           std::to_string(p.scon_remote_port) + "|" + std::to_string(p.scon_local_port) + "|" +
           std::to_string(p.scon_data_mode);
  }
};

struct SconCase {
  const char* args;
  StatusCode expected;
  const char* stored;  // profile after an accepted line
};

const SconCase SCON_CASES[] = {
    // Open type: "O", "S", "SO", any case, at most 2 characters.
    {"OS,TCN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"X,TCN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"SOO,TCN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {",TCN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"", ST_INVALID_INPUT, nullptr},
    // Socket type: exactly three letters from the table.
    {"O", ST_INVALID_INPUT, nullptr},
    {"O,TC,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCNN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,XCN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TXN,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCX,10.0.0.1,80,,0", ST_INVALID_INPUT, nullptr},
    // TCP client: R-IP read, R-Port 1..65535, L-Port at most 65535.
    {"O,TCN,10.0.0.1,,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.1,0,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.1,65536,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.1,8x,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.256,80,,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.1,80,65536,0", ST_INVALID_INPUT, nullptr},
    {"O,TCN,10.0.0.1,65535,65535,0", ST_OK, "O|TCN|10.0.0.1|65535|65535|0"},
    {"o,tcn,192.168.0.2,5000,,0", ST_OK, "O|TCN|192.168.0.2|5000|0|0"},
    {"sO,tCn,192.168.0.2,5000,,", ST_OK, "SO|TCN|192.168.0.2|5000|0|0"},
    {"O,UCN,10.0.0.7,7000,5001,0", ST_OK, "O|UCN|10.0.0.7|7000|5001|0"},
    {"O,UCN,10.0.0.7,,5001,0", ST_INVALID_INPUT, nullptr},
    // TCP server: R-IP and R-Port ignored, L-Port read and 1..65535.
    {"O,TSN,10.0.0.9,99,5000,0", ST_OK, "O|TSN|0.0.0.0|0|5000|0"},
    {"O,TSN,,,,0", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,0,0", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,65536,0", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,50x0,0", ST_INVALID_INPUT, nullptr},
    // UDP server: L-Port required; R-IP only together with R-Port.
    {"O,USN,,,5001,0", ST_OK, "O|USN|0.0.0.0|0|5001|0"},
    {"O,USN,10.0.0.3,7000,5001,0", ST_OK, "O|USN|10.0.0.3|7000|5001|0"},
    {"O,USN,10.0.0.3,,5001,0", ST_INVALID_INPUT, nullptr},
    {"O,USN,,7000,5001,0", ST_INVALID_INPUT, nullptr},
    {"O,USN,10.0.0.3,0,5001,0", ST_INVALID_INPUT, nullptr},
    {"O,USN,,,,0", ST_INVALID_INPUT, nullptr},
    // D-Mode: a single 0 or 1 after optional blanks; absent is 0.
    {"O,TSN,,,5000, 1", ST_OK, "O|TSN|0.0.0.0|0|5000|1"},
    {"O,TSN,,,5000,2", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,5000,x", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,5000,10", ST_INVALID_INPUT, nullptr},
    {"O,TSN,,,5000", ST_OK, "O|TSN|0.0.0.0|0|5000|0"},
    // Stored only.
    {"S,TSS,,,443,1", ST_OK, "S|TSS|0.0.0.0|0|443|1"},
};

TEST_F(SconTest, ArgumentTable) {
  for (const SconCase& c : SCON_CASES) {
    QVProfile_SetDefaults();
    const std::string defaults = stored();
    StatusCode status;
    const int thread = open(c.args, &status);
    EXPECT_EQ(status, c.expected) << c.args;
    if (c.stored == nullptr) {
      EXPECT_EQ(stored(), defaults) << c.args;
      EXPECT_EQ(thread, -1) << c.args;
      continue;
    }
    EXPECT_EQ(stored(), c.stored) << c.args;
    const bool opens = g_profile.scon_open_type[0] != 'S' || g_profile.scon_open_type[1] == 'O';
    EXPECT_EQ(thread >= 0, opens) << c.args;
    if (thread >= 0) end_thread_without_socket(thread, g_profile.scon_sock_type[0] == 'T');
  }
}

TEST_F(SconTest, QueryPrintsTheStoredDescription) {
  EXPECT_EQ(run(QVCmd_SCON, "?"), ST_OK);
  EXPECT_EQ(output(), "O,TSN,,0,5000,1\r\n");
  run(QVCmd_SCON, "S,ucn,10.1.2.3,7000,7001,0");
  fake_uart_clear_output();
  run(QVCmd_SCON, "?");
  EXPECT_EQ(output(), "S,UCN,10.1.2.3,7000,7001,0\r\n");
}

TEST_F(SconTest, ThreadOfAnOpen) {
  const int thread = open("O,UCN,10.0.0.7,7000,5001,0");
  ASSERT_GE(thread, 0);
  const FakeThreadInfo info = fake_rtos_thread(uint32_t(thread));
  EXPECT_EQ(info.name, "Socket-0");
  EXPECT_EQ(info.priority, 10);
  EXPECT_EQ(info.stack_size, 4096u);
  end_thread_without_socket(thread, false);

  g_sock_stack_kb = 6;
  const int bigger = open("O,UCN,10.0.0.7,7000,5001,0");
  ASSERT_GE(bigger, 0);
  EXPECT_EQ(fake_rtos_thread(uint32_t(bigger)).stack_size, 6144u);
  end_thread_without_socket(bigger, false);
}

TEST_F(SconTest, DataModeChannelRefusesEveryLineAndStoresNothing) {
  g_dmode_channel = 1;
  for (const char* args : {"S,TSN,,,6000,0", "O,UCN,10.0.0.7,7000,5001,0"}) {
    const std::string before = stored();
    EXPECT_EQ(open(args), -1);
    EXPECT_EQ(run(QVCmd_SCON, args), ST_MODE_STATUS) << args;
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(SconTest, WifiDownRefusesAnOpenButStoresAService) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, false);
  EXPECT_EQ(run(QVCmd_SCON, "O,TSN,,,6000,0"), ST_WIFI_STATUS);
  EXPECT_EQ(run(QVCmd_SCON, "SO,TSN,,,6000,0"), ST_WIFI_STATUS);
  EXPECT_EQ(open("S,TSN,,,6000,0"), -1);
  EXPECT_EQ(stored(), "S|TSN|0.0.0.0|0|6000|0");
  // The access point counts as a link too.
  fake_wifi_set_up(WIFI_AP_INTERFACE, true, "Ap");
  const int thread = open("O,TSN,,,6000,0");
  ASSERT_GE(thread, 0);
  end_thread_without_socket(thread, true);
}

TEST_F(SconTest, RulesAgainstTheChannelsInUse) {
  claim_tcp(0, 1, ip(10, 0, 0, 1), 49000, 5000);  // plain TCP server on 5000
  struct Case {
    const char* args;
    StatusCode expected;
  };
  const Case cases[] = {
      {"O,TSN,,,5000,0", ST_INVALID_INPUT},             // local port in use
      {"S,UCN,10.0.0.2,80,5000,0", ST_INVALID_INPUT},   // also for a stored-only line
      {"O,TCN,10.0.0.2,80,,1", ST_INVALID_INPUT},       // data mode with a channel open
      {"O,TCS,10.0.0.2,443,,0", ST_INVALID_INPUT},      // TLS with a channel open
  };
  for (const Case& c : cases) EXPECT_EQ(open(c.args), -1) << c.args;
  for (const Case& c : cases) EXPECT_EQ(run(QVCmd_SCON, c.args), c.expected) << c.args;
  // A description refused when opening stays stored.
  EXPECT_EQ(stored(), "O|TCS|10.0.0.2|443|0|0");
  clear_all();

  claim_tcp(2, 0, ip(10, 0, 0, 2), 443, 40000, 0, SC_TLS);
  EXPECT_EQ(run(QVCmd_SCON, "O,TCN,10.0.0.2,80,,0"), ST_INVALID_INPUT);  // plain next to TLS
  clear_all();

  claim_udp(1, 1, ip(10, 0, 0, 3), 7000, 6001);
  EXPECT_EQ(run(QVCmd_SCON, "O,USN,10.0.0.3,7000,6002,0"), ST_INVALID_INPUT);  // same remote
  const int thread = open("O,USN,10.0.0.3,7001,6002,0");
  ASSERT_GE(thread, 0);
  end_thread_without_socket(thread, false);
  clear_all();
}

TEST_F(SconTest, NinthChannelIsRefused) {
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) claim_udp(scid, 1, 0, 0, uint16_t(7000 + scid));
  EXPECT_EQ(open("O,UCN,10.0.0.7,7000,5001,0"), -1);
  g_data_mode = 1;
  fake_uart_clear_output();
  EXPECT_EQ(type("AT+SCON=O,UCN,10.0.0.7,7000,5001,0\r"), "[ERROR: INVALID SCID]\r\n");
  EXPECT_EQ(g_data_mode.load(), 0);  // printing INVALID SCID ends data mode
  clear_all();
}

TEST_F(SconTest, LinkUpReopensTheStoredService) {
  std::strcpy(g_profile.web_server_type, "M");  // only the socket thread starts
  for (const char* type : {"S", "SO"}) {
    run(QVCmd_SCON, std::string(type) + ",UCN,10.0.0.7,7000,5001,0");
    if (std::string(type) == "SO") {  // "SO" opened at once
      FakeUdpPlan plan;
      plan.create_result = -1;
      fake_net_plan_udp(plan);
      fake_rtos_run_thread(fake_rtos_thread_count() - 1);
      serve_queue();
    }
    const uint32_t before = fake_rtos_thread_count();
    QVLink_UpCallback();
    ASSERT_EQ(fake_rtos_thread_count(), before + 1) << type;
    EXPECT_STREQ(g_profile.scon_open_type, type);
    end_thread_without_socket(int(before), false);
  }
}

// A service stored by other means than AT+SCON (the button's access-point
// service, an older image) is read field by field with the rules of the
// command: opened and stored as the command stores it, or left alone.
TEST_F(SconTest, LinkUpTakesTheStoredServiceByTheCommandsRules) {
  struct Case {
    const char* sock_type;
    const char* remote_ip;
    uint16_t remote_port;
    uint8_t data_mode;
    const char* stored_after;  // nullptr: nothing opened, profile unchanged
  };
  const Case cases[] = {
      {"TSN", "", 0, 0, "S|TSN|0.0.0.0|0|5001|0"},      // server without a remote
      {"USN", "", 0, 0, "S|USN|0.0.0.0|0|5001|0"},
      {"ucn", "10.0.0.7", 7000, 0, "S|UCN|10.0.0.7|7000|5001|0"},
      {"UCN", "10.0.0.7", 7000, 2, nullptr},             // data mode neither 0 nor 1
      {"UCX", "10.0.0.7", 7000, 0, nullptr},             // no such socket type
      {"UCN", "10.0.0", 7000, 0, nullptr},               // client without an address
      {"UCN", "10.0.0.7", 0, 0, nullptr},                // client without a port
  };
  std::strcpy(g_profile.web_server_type, "M");
  for (const Case& c : cases) {
    DeviceProfile& p = g_profile;
    std::strcpy(p.scon_open_type, "S");
    std::memset(p.scon_sock_type, 0, sizeof(p.scon_sock_type));
    std::strcpy(p.scon_sock_type, c.sock_type);
    std::memset(p.scon_remote_ip, 0, sizeof(p.scon_remote_ip));
    std::strcpy(p.scon_remote_ip, c.remote_ip);
    p.scon_remote_port = c.remote_port;
    p.scon_local_port = 5001;
    p.scon_data_mode = c.data_mode;
    const std::string before_text = stored();
    const uint32_t before = fake_rtos_thread_count();
    QVLink_UpCallback();
    if (c.stored_after == nullptr) {
      EXPECT_EQ(fake_rtos_thread_count(), before) << c.sock_type;
      EXPECT_EQ(stored(), before_text) << c.sock_type;
      continue;
    }
    ASSERT_EQ(fake_rtos_thread_count(), before + 1) << c.sock_type;
    EXPECT_EQ(stored(), c.stored_after);
    end_thread_without_socket(int(before), c.sock_type[0] == 'T');
  }
}

}  // namespace
