// System commands: AT+MINFO, AT+MMCUPS, AT+MEXT1, AT+MCWUI and AT+MCERT,
// driven through the command reader against the fakes.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/monitor.h"
#include "platform/security_section.h"
#include "unit/at_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class SysCmdTest : public AtTest {};

TEST_F(SysCmdTest, MinfoPrintsBothVersionLines) {
  EXPECT_EQ(type("AT+MINFO\r"), "FW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n" + OK_REPLY);
  g_profile.msg_level = 1;  // command output stays, the status line goes
  EXPECT_EQ(type("AT+MINFO\r"), "FW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n");
}

// ---- AT+MMCUPS ---------------------------------------------------------------

// Ends any power-save period a test left running, so its event is gone.
void end_powersave_period() { fake_rtos_fire_timed_events(); }

struct PowerSaveCase {
  const char* args;
  const std::string answer;
  bool powersave;
};

const PowerSaveCase POWER_SAVE_CASES[] = {
    {"1,99", INVALID_REPLY, false},      {"1,3600001", INVALID_REPLY, false},
    {"1", INVALID_REPLY, false},         {"2", INVALID_REPLY, false},
    {"", INVALID_REPLY, false},          {"1,", INVALID_REPLY, false},
    {"1,1x", INVALID_REPLY, false},      {"x,100", INVALID_REPLY, false},
    {"0", OK_REPLY, false},              {"0,5", OK_REPLY, false},
    {"1,100", OK_REPLY, true},           {"1,3600000", OK_REPLY, true},
};

TEST_F(SysCmdTest, MmcupsArguments) {
  for (const PowerSaveCase& c : POWER_SAVE_CASES) {
    board_mcu_powersave(false);
    EXPECT_EQ(type(std::string("AT+MMCUPS=") + c.args + "\r"), c.answer) << c.args;
    EXPECT_EQ(fake_board_mcu_powersave(), c.powersave) << c.args;
    end_powersave_period();
  }
}

TEST_F(SysCmdTest, MmcupsPeriodEndsOnceOnItsEvent) {
  g_profile.msg_level = 3;
  const uint32_t others = fake_rtos_fire_timed_events();
  EXPECT_EQ(type("AT+MMCUPS=1,500\r"), "Enable Power Save Mode\r\n" + OK_REPLY);
  EXPECT_TRUE(fake_board_mcu_powersave());

  fake_uart_clear_output();
  EXPECT_EQ(fake_rtos_fire_timed_events(), others + 1);
  EXPECT_FALSE(fake_board_mcu_powersave());
  EXPECT_EQ(output(), "Disable Power Save Mode\r\n");

  // The event deregistered itself: it never fires again.
  board_mcu_powersave(true);
  fake_uart_clear_output();
  EXPECT_EQ(fake_rtos_fire_timed_events(), others);
  EXPECT_TRUE(fake_board_mcu_powersave());
  EXPECT_EQ(output(), "");
}

TEST_F(SysCmdTest, MmcupsAgainRestartsThePeriodWithOneEvent) {
  const uint32_t others = fake_rtos_fire_timed_events();
  EXPECT_EQ(type("AT+MMCUPS=1,500\r"), OK_REPLY);
  EXPECT_EQ(type("AT+MMCUPS=1,200\r"), OK_REPLY);
  EXPECT_EQ(type("AT+MMCUPS=0\r"), OK_REPLY);  // leaves the running period alone
  EXPECT_TRUE(fake_board_mcu_powersave());
  EXPECT_EQ(fake_rtos_fire_timed_events(), others + 1);  // the first event is gone
  EXPECT_FALSE(fake_board_mcu_powersave());
  EXPECT_EQ(fake_rtos_fire_timed_events(), others);
}

// ---- AT+MEXT1 ------------------------------------------------------------------

struct Ext1Case {
  const char* args;
  const std::string answer;
  uint16_t value1;
  uint16_t value2;
};

const Ext1Case EXT1_CASES[] = {
    {"70000,1", OK_REPLY, 4464, 1},          {"65535,65536", OK_REPLY, 65535, 0},
    {"0,0", OK_REPLY, 0, 0},                 {"?", INVALID_REPLY, 7, 8},
    {"1", INVALID_REPLY, 7, 8},              {",1", INVALID_REPLY, 7, 8},
    {"1,a", INVALID_REPLY, 7, 8},            {"-1,2", INVALID_REPLY, 7, 8},
    {"", INVALID_REPLY, 7, 8},
};

TEST_F(SysCmdTest, Mext1StoresLow16BitsOrNothing) {
  for (const Ext1Case& c : EXT1_CASES) {
    g_profile.ext1_value1 = 7;
    g_profile.ext1_value2 = 8;
    EXPECT_EQ(type(std::string("AT+MEXT1=") + c.args + "\r"), c.answer) << c.args;
    EXPECT_EQ(g_profile.ext1_value1, c.value1) << c.args;
    EXPECT_EQ(g_profile.ext1_value2, c.value2) << c.args;
  }
}

// ---- AT+MCWUI ------------------------------------------------------------------

void set_login(const char* user, const char* password) {
  std::memset(g_profile.web_user, 0, sizeof g_profile.web_user);
  std::memset(g_profile.web_password, 0, sizeof g_profile.web_password);
  std::strcpy(g_profile.web_user, user);
  std::strcpy(g_profile.web_password, password);
}

struct LoginCase {
  const char* args;
  const std::string answer;
  const char* user;      // login afterwards
  const char* password;
};

const std::string k20(20, 'p');
const std::string k21(21, 'p');

const LoginCase LOGIN_CASES[] = {
    {"admin,s3cret,bob,newpw", OK_REPLY, "bob", "newpw"},
    {"admin,wrong,bob,newpw", INVALID_REPLY, "admin", "s3cret"},
    {"ADMIN,s3cret,bob,newpw", INVALID_REPLY, "admin", "s3cret"},
    {"admin,S3CRET,bob,newpw", INVALID_REPLY, "admin", "s3cret"},
    {"admin,s3cre,bob,newpw", INVALID_REPLY, "admin", "s3cret"},
    {"admin,s3cret,bob,\"\"", OK_REPLY, "bob", ""},
    {"admin,s3cret,bob,", INVALID_REPLY, "admin", "s3cret"},
    {"admin,s3cret,bob", INVALID_REPLY, "admin", "s3cret"},
    {"admin,s3cret,,newpw", INVALID_REPLY, "admin", "s3cret"},
    {"\"admin\",\"s3cret\",\"a,b\",\"x y\"", OK_REPLY, "a,b", "x y"},
};

TEST_F(SysCmdTest, McwuiChecksTheCurrentLoginAndLengths) {
  for (const LoginCase& c : LOGIN_CASES) {
    set_login("admin", "s3cret");
    EXPECT_EQ(type(std::string("AT+MCWUI=") + c.args + "\r"), c.answer) << c.args;
    EXPECT_STREQ(g_profile.web_user, c.user) << c.args;
    EXPECT_STREQ(g_profile.web_password, c.password) << c.args;
  }
}

TEST_F(SysCmdTest, McwuiLengthLimitIsTwentyCharacters) {
  set_login("admin", "s3cret");
  EXPECT_EQ(type("AT+MCWUI=admin,s3cret,bob," + k21 + "\r"), INVALID_REPLY);
  EXPECT_EQ(type("AT+MCWUI=admin,s3cret," + k21 + ",pw\r"), INVALID_REPLY);
  EXPECT_STREQ(g_profile.web_user, "admin");
  EXPECT_STREQ(g_profile.web_password, "s3cret");

  EXPECT_EQ(type("AT+MCWUI=admin,s3cret," + k20 + "," + k20 + "\r"), OK_REPLY);
  EXPECT_EQ(std::string(g_profile.web_user, 20), k20);
  EXPECT_EQ(g_profile.web_user[20], '\0');
  EXPECT_EQ(std::string(g_profile.web_password, 20), k20);
  EXPECT_EQ(g_profile.web_password[20], '\0');
  // A current login of 21 characters can never match.
  EXPECT_EQ(type("AT+MCWUI=" + k20 + "," + k21 + ",a,b\r"), INVALID_REPLY);
  EXPECT_EQ(type("AT+MCWUI=" + k20 + "," + k20 + ",a,b\r"), OK_REPLY);
}

TEST_F(SysCmdTest, McwuiQueryNeverShowsThePassword) {
  set_login("admin", "s3cret");
  const std::string answer = type("AT+MCWUI=?\r");
  EXPECT_EQ(answer, "admin,\r\n" + OK_REPLY);
  EXPECT_EQ(answer.find("s3cret"), std::string::npos);
  // A stored user without terminator prints its 20 characters only.
  std::memset(g_profile.web_user, 'u', sizeof g_profile.web_user);
  EXPECT_EQ(type("AT+MCWUI=?\r"), std::string(20, 'u') + ",\r\n" + OK_REPLY);
}

// ---- AT+MCERT ------------------------------------------------------------------

class CertTest : public AtTest {
 protected:
  void SetUp() override {
    AtTest::SetUp();
    QVSerial_Init();
    g_input_wait = 0;
  }

  static const uint8_t* section() { return fake_dct_section(DCT_SECURITY_SECTION); }
  static std::string area(uint32_t offset, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(section()) + offset, length);
  }

  // Runs a command line whose handler reads data from the host: the host
  // sends the data once the module signals that it waits for input, paced
  // so that the receive ring never overflows. Returns the module's output.
  std::string type_with_data(const std::string& line, const std::string& data) {
    std::atomic<bool> waited{false};
    std::thread host([&] {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (g_input_wait == 0 && Clock::now() < deadline) std::this_thread::yield();
      waited = g_input_wait != 0;
      size_t sent = 0;
      while (sent < data.size() && Clock::now() < deadline) {
        const size_t piece = std::min<size_t>(256, data.size() - sent);
        if (ring_free(g_rx_ring) <= piece) {
          std::this_thread::yield();
          continue;
        }
        fake_uart_receive(data.substr(sent, piece));
        sent += piece;
      }
    });
    const std::string out = type(line);
    host.join();
    EXPECT_TRUE(waited) << "g_input_wait was not set while waiting for data";
    EXPECT_EQ(g_input_wait, 0u);
    return out;
  }
};

TEST_F(CertTest, WriteThenReadCertificate) {
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  EXPECT_EQ(type_with_data("AT+MCERT=W,C," + std::to_string(cert.size()) + "\r", cert), OK_REPLY);
  EXPECT_EQ(area(SECURITY_CERT_OFFSET, cert.size() + 1), cert + '\0');
  EXPECT_EQ(fake_dct_write_count(DCT_SECURITY_SECTION), 1u);
  EXPECT_EQ(area(SECURITY_KEY_OFFSET, SECURITY_KEY_AREA_SIZE), std::string(2048, '\xff'));
  EXPECT_EQ(type("AT+MCERT=R,C\r"), cert + "\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+MCERT=r,c\r"), cert + "\r\n" + OK_REPLY);
  g_profile.msg_level = 1;  // the text is not filtered by the message level
  EXPECT_EQ(type("AT+MCERT=R,C\r"), cert + "\r\n");
}

TEST_F(CertTest, DataPhaseRefreshesTheMainMonitor) {
  fake_rtos_set_time_ms(1000);
  g_main_monitor.start_ms = 0;
  g_main_monitor.period_ms = MAIN_MONITOR_PERIOD_MS;
  fake_rtos_set_time_ms(25000);
  EXPECT_EQ(type_with_data("AT+MCERT=w,c,3\r", "abc"), OK_REPLY);
  EXPECT_EQ(g_main_monitor.start_ms.load(), 25000u);
  EXPECT_EQ(g_main_monitor.period_ms.load(), MAIN_MONITOR_PERIOD_MS);
}

TEST_F(CertTest, TextEndsAtTheFirstZeroByte) {
  // A CR LF ending makes the LF the first data byte.
  EXPECT_EQ(type_with_data("AT+MCERT=W,C,10\r", std::string("\nabc\0defgh", 10)), OK_REPLY);
  EXPECT_EQ(area(SECURITY_CERT_OFFSET, 5), std::string("\nabc\0", 5));
  EXPECT_EQ(area(SECURITY_CERT_OFFSET + 5, 4091), std::string(4091, '\0'));  // rest of area cleared
  EXPECT_EQ(type("AT+MCERT=R,C\r"), "\nabc\r\n" + OK_REPLY);
}

TEST_F(CertTest, PrivateKeyIsStoredButNeverPrinted) {
  const std::string key = "-----BEGIN PRIVATE KEY-----TOPSECRET-----END PRIVATE KEY-----";
  std::string seen = type_with_data("AT+MCERT=W,K," + std::to_string(key.size()) + "\r", key);
  EXPECT_EQ(seen, OK_REPLY);
  EXPECT_EQ(area(SECURITY_KEY_OFFSET, key.size() + 1), key + '\0');
  const std::string read = type("AT+MCERT=R,K\r");
  EXPECT_EQ(read, "\r\n" + OK_REPLY);
  g_profile.msg_level = 3;
  seen += type("AT+MCERT=k,K\r") + type("AT+MCERT=R,C\r");
  EXPECT_EQ(seen.find("TOPSECRET"), std::string::npos);
}

TEST_F(CertTest, KeyLongerThanItsAreaIsRefusedAndNothingStored) {
  const std::string key(2048, 'k');
  EXPECT_EQ(type_with_data("AT+MCERT=W,K,2048\r", key), INVALID_REPLY);
  EXPECT_EQ(fake_dct_write_count(DCT_SECURITY_SECTION), 0u);
  EXPECT_EQ(area(0, DCT_SECURITY_SECTION_SIZE), std::string(DCT_SECURITY_SECTION_SIZE, '\xff'));

  EXPECT_EQ(type_with_data("AT+MCERT=W,K,4095\r", std::string(4095, 'k')), INVALID_REPLY);
  EXPECT_EQ(fake_dct_write_count(DCT_SECURITY_SECTION), 0u);
  // The data was consumed: the next command line runs normally.
  EXPECT_EQ(type("AT+MINFO\r"), "FW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n" + OK_REPLY);
}

TEST_F(CertTest, KeyThatFitsItsAreaIsStored) {
  const std::string key(2047, 'k');
  EXPECT_EQ(type_with_data("AT+MCERT=W,K,2047\r", key), OK_REPLY);
  EXPECT_EQ(area(0, 2048), key + '\0');
  EXPECT_EQ(area(2048, 16), std::string(16, '\xff'));  // certificate untouched
  // Long data whose text ends early fits as well.
  const std::string data = std::string(100, 'x') + '\0' + std::string(2999, 'y');
  EXPECT_EQ(type_with_data("AT+MCERT=W,K,3100\r", data), OK_REPLY);
  // The rest of the area is cleared: no tail of the longer key stays behind.
  EXPECT_EQ(area(0, 2048), std::string(100, 'x') + std::string(1948, '\0'));
  EXPECT_EQ(area(2048, 16), std::string(16, '\xff'));
}

TEST_F(CertTest, LongestCertificateFits) {
  const std::string cert(4095, 'c');
  EXPECT_EQ(type_with_data("AT+MCERT=W,C,4095\r", cert), OK_REPLY);
  EXPECT_EQ(area(SECURITY_CERT_OFFSET, 4096), cert + '\0');
  EXPECT_EQ(area(SECURITY_CERT_OFFSET + 4096, 16), std::string(16, '\xff'));  // tail untouched
}

TEST_F(CertTest, DeleteErasesOnlyItsArea) {
  EXPECT_EQ(type_with_data("AT+MCERT=W,C,4\r", "cert"), OK_REPLY);
  EXPECT_EQ(type_with_data("AT+MCERT=W,K,3\r", "key"), OK_REPLY);
  std::memset(fake_dct_section(DCT_SECURITY_SECTION) + 6144, 0x5A, 16);
  EXPECT_EQ(type("AT+MCERT=D,C\r"), OK_REPLY);
  EXPECT_EQ(area(SECURITY_CERT_OFFSET, 4096), std::string(4096, '\xff'));
  EXPECT_EQ(area(0, 4), std::string("key\0", 4));
  EXPECT_EQ(area(6144, 16), std::string(16, '\x5a'));
  EXPECT_EQ(type("AT+MCERT=R,C\r"), std::string(4096, '\xff') + "\r\n" + OK_REPLY);

  EXPECT_EQ(type("AT+MCERT=d,k\r"), OK_REPLY);
  EXPECT_EQ(area(0, 2048), std::string(2048, '\xff'));
}

struct CertArgCase {
  const char* args;
};

const CertArgCase BAD_CERT_ARGS[] = {
    {"X,C"}, {"R,X"}, {"R"}, {""}, {"RR,C"}, {"R,CC"}, {",C"}, {"W,C"}, {"W,C,"},
    {"W,C,4096"}, {"W,K,4096"}, {"W,C,1x"}, {"W,C,-1"}, {"?"},
};

TEST_F(CertTest, MalformedArgumentsAreRejectedWithoutEffect) {
  for (const CertArgCase& c : BAD_CERT_ARGS) {
    EXPECT_EQ(type(std::string("AT+MCERT=") + c.args + "\r"), INVALID_REPLY) << c.args;
  }
  EXPECT_EQ(fake_dct_write_count(DCT_SECURITY_SECTION), 0u);
  EXPECT_EQ(g_input_wait, 0u);
}

TEST_F(CertTest, FlashWriteFailureIsAnError) {
  g_profile.msg_level = 3;
  fake_dct_fail_writes(true);
  const std::string failed =
      "QVCmd_MCERT : wiced_dct_write_security_section error\r\n\r\n" + ERROR_REPLY;
  EXPECT_EQ(type_with_data("AT+MCERT=W,C,4\r", "cert"), failed);
  EXPECT_EQ(type("AT+MCERT=D,K\r"), failed);
  fake_dct_fail_writes(false);
  EXPECT_EQ(area(0, DCT_SECURITY_SECTION_SIZE), std::string(DCT_SECURITY_SECTION_SIZE, '\xff'));
}

TEST_F(CertTest, ZeroSizeStoresAnEmptyText) {
  EXPECT_EQ(type_with_data("AT+MCERT=W,C,5\r", "hello"), OK_REPLY);
  EXPECT_EQ(type("AT+MCERT=W,C,0\r"), OK_REPLY);
  EXPECT_EQ(type("AT+MCERT=R,C\r"), "\r\n" + OK_REPLY);
}

}  // namespace
