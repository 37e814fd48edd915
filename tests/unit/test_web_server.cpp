// AT+FWEBS and the configuration web server's thread: start and stop rules,
// the interface and the DNS responder of each mode, the device-configured
// flag, failures of the SDK, and the automatic start and stop with the link.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "fakes/fake_http_server.h"
#include "unit/wifi_fixture.h"
#include "web/web_pages.h"
#include "web/web_server.h"

namespace {

// Exact log lines printed at msg_level 3, compared with the whole command output.
const std::string NOT_RUNNING_LOG = "QVCmd_FWEBS : Configuration web server is not running\r\n";
const std::string AFTER_JOIN_LOG = "QVCmd_FWEBS : Tarko310 will start web server after WJOIN command \r\n";
const std::string ALREADY_LOG = "QVCmd_FWEBS : Configuration Web Server is already running\r\n";
const std::string STOP_ERROR_LOG = "QVCmd_FWEBS : error of wiced_configure_device_stop\r\n";

// Runs the server thread for real on top of the Wi-Fi fixture, so start, stop and the thread's own
// end happen as they would on the device.
class WebServerTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    fake_http_server_reset();
    // Clears the server globals so a value left by an earlier test cannot make a start look like
    // it is already running.
    g_web_running = 0;
    g_web_thread_ptr = nullptr;
    g_web_thread = nullptr;
    fake_rtos_set_real_threads(true);
    // The fake counts threads across all tests, so this baseline lets new_threads() count only
    // this test's threads.
    threads_before_ = fake_rtos_thread_count();
  }

  // Threads this test created (the fake keeps the records of all tests).
  uint32_t new_threads() const { return fake_rtos_thread_count() - threads_before_; }
  uint32_t threads_before_ = 0;

  // A running server is stopped first, then the thread gets time to end. The fake's wait is made
  // to return before the join, so a thread still blocked in the fake server can leave. Without
  // that, the join could hang.
  void TearDown() override {
    // Never leave a server thread behind for the next test.
    if (g_web_running != 0) run(QVCmd_FWEBS, "0");
    wait_thread_end();
    fake_http_server_set_wait_returns(true);
    if (g_web_thread != nullptr) rtos_thread_join(g_web_thread);
    fake_rtos_set_real_threads(false);
  }

  // The server thread has run to its end (it clears the pointer last).
  static bool wait_thread_end() {
    // Polls up to 2000 times with 1 ms sleeps, about two seconds. Returns false if the thread
    // never clears g_web_thread_ptr.
    for (int i = 0; i < 2000; ++i) {
      if (g_web_thread_ptr.load() == nullptr) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static std::string query() { return type("AT+FWEBS=?\r"); }

  // wifi_mode 1 selects the access point, 0 the station. With the interface up, AT+FWEBS=1 starts
  // at once. A failed ASSERT here only returns from this helper, not from the calling test.
  static void start_serving(WifiInterface interface) {
    g_profile.wifi_mode = interface == WIFI_AP_INTERFACE ? 1 : 0;
    fake_wifi_set_up(interface, true);
    ASSERT_EQ(type("AT+FWEBS=1\r"), OK_REPLY);
    ASSERT_TRUE(fake_http_server_wait_serving(2000));
  }
};

TEST_F(WebServerTest, QueryShowsRunningFlagAndType) {
  // The answer is the running flag, then the server type, which is "A" by default.
  EXPECT_EQ(query(), "0,A\r\n" + OK_REPLY);
  start_serving(WIFI_STA_INTERFACE);
  EXPECT_EQ(query(), "1,A\r\n" + OK_REPLY);
  EXPECT_TRUE(QVWeb_IsRunning());
}

TEST_F(WebServerTest, BadActionOrTypeChangesNothing) {
  fake_wifi_set_up(WIFI_STA_INTERFACE, true);
  // Each malformed action or type is rejected. The type stays "A", and no thread or server start
  // follows.
  const char* cases[] = {"2", "1,X", "1,AM", "0,X", "", ",A", "x", "-1", "1x", "3,M"};
  for (const char* args : cases) {
    EXPECT_EQ(run(QVCmd_FWEBS, args), ST_INVALID_INPUT) << args;
    EXPECT_STREQ(g_profile.web_server_type, "A") << args;
  }
  EXPECT_EQ(new_threads(), 0u);
  EXPECT_EQ(fake_http_server_calls().starts, 0u);
  EXPECT_FALSE(QVWeb_IsRunning());
}

TEST_F(WebServerTest, StartBeforeJoinStartsNothingButKeepsTheType) {
  g_profile.msg_level = 3;
  // Without a link the start is only deferred and logged. The lowercase m is stored as "M".
  EXPECT_EQ(type("AT+FWEBS=1,m\r"), AFTER_JOIN_LOG + OK_REPLY);
  EXPECT_STREQ(g_profile.web_server_type, "M");
  EXPECT_EQ(new_threads(), 0u);
  EXPECT_EQ(query(), "0,M\r\n" + OK_REPLY);
}

TEST_F(WebServerTest, StationModeServesThePageTableOnPort80AndAnswersTheHostName) {
  start_serving(WIFI_STA_INTERFACE);
  // The newest thread record is the server thread started just above.
  FakeThreadInfo thread = fake_rtos_thread(fake_rtos_thread_count() - 1);
  EXPECT_EQ(thread.name, "AP_Sta_Mode_Webserver");
  EXPECT_EQ(thread.priority, 10);
  EXPECT_EQ(thread.stack_size, 4096u);
  FakeHttpServerCalls calls = fake_http_server_calls();
  EXPECT_EQ(calls.port, 80);
  EXPECT_EQ(calls.interface, WIFI_STA_INTERFACE);
  EXPECT_EQ(calls.table, g_web_pages);
  EXPECT_EQ(calls.dns_starts, 1u);
  EXPECT_EQ(calls.dns_interface, WIFI_STA_INTERFACE);
  EXPECT_EQ(calls.dns_host_name, WEB_DNS_HOST_NAME);
  EXPECT_EQ(run(QVCmd_FWEBS, "0"), ST_OK);
  ASSERT_TRUE(wait_thread_end());
  // The station's DNS responder is stopped once, only after the thread has ended.
  EXPECT_EQ(fake_http_server_calls().dns_stops, 1u);
}

TEST_F(WebServerTest, AccessPointModeAlsoAnswersTheHostNameUntilTheStop) {
  start_serving(WIFI_AP_INTERFACE);
  FakeHttpServerCalls calls = fake_http_server_calls();
  EXPECT_EQ(calls.interface, WIFI_AP_INTERFACE);
  EXPECT_EQ(calls.dns_starts, 1u);
  EXPECT_EQ(calls.dns_interface, WIFI_AP_INTERFACE);
  EXPECT_EQ(calls.dns_host_name, WEB_DNS_HOST_NAME);
  // In access point mode the responder keeps running while the server serves.
  EXPECT_EQ(calls.dns_stops, 0u);
  EXPECT_EQ(run(QVCmd_FWEBS, "0"), ST_OK);
  ASSERT_TRUE(wait_thread_end());
  EXPECT_EQ(fake_http_server_calls().dns_stops, 1u);
}

TEST_F(WebServerTest, SecondStartWhileServingIsLoggedAndStartsNoOtherThread) {
  start_serving(WIFI_STA_INTERFACE);
  uint32_t threads = fake_rtos_thread_count();
  g_profile.msg_level = 3;
  // A second start only logs. The thread count and the server start count stay as they were.
  EXPECT_EQ(type("AT+FWEBS=1\r"), ALREADY_LOG + OK_REPLY);
  EXPECT_EQ(fake_rtos_thread_count(), threads);
  EXPECT_EQ(fake_http_server_calls().starts, 1u);
}

TEST_F(WebServerTest, StopWhenNotRunningIsOkAndLoggedOnlyAtLevel3) {
  // At the default message level a stop with nothing running prints only OK.
  EXPECT_EQ(type("AT+FWEBS=0\r"), OK_REPLY);
  g_profile.msg_level = 3;
  EXPECT_EQ(type("AT+FWEBS=0\r"), NOT_RUNNING_LOG + OK_REPLY);
  EXPECT_EQ(fake_http_server_calls().stops, 0u);
}

TEST_F(WebServerTest, StopEndsTheServerAndTheThreadLogsItsEnd) {
  // The level is raised once serving: the thread's start line comes at a
  // moment of its own, which the command's output must not catch.
  start_serving(WIFI_STA_INTERFACE);
  const uint8_t level = g_profile.msg_level;
  g_profile.msg_level = 3;
  fake_uart_clear_output();
  EXPECT_EQ(run(QVCmd_FWEBS, "0"), ST_OK);
  EXPECT_FALSE(QVWeb_IsRunning());
  EXPECT_FALSE(fake_http_server_serving());
  ASSERT_TRUE(wait_thread_end());
  // The output was cleared after the start, so only the thread's end line remains.
  EXPECT_EQ(output(), "Stop Web Server\r\n");
  EXPECT_EQ(query(), "0,A\r\n" + OK_REPLY);
  // A new start runs a new server.
  g_profile.msg_level = level;
  start_serving(WIFI_STA_INTERFACE);
  EXPECT_EQ(fake_http_server_calls().starts, 2u);
}

TEST_F(WebServerTest, StopThatTheSdkRefusesKeepsTheServer) {
  start_serving(WIFI_STA_INTERFACE);
  // A refused stop answers [ERROR] and leaves the server running.
  fake_http_server_set_stop_result(HTTP_ERROR);
  g_profile.msg_level = 3;
  EXPECT_EQ(type("AT+FWEBS=0\r"), STOP_ERROR_LOG + "[ERROR]\r\n");
  EXPECT_TRUE(QVWeb_IsRunning());
  // Restored so TearDown's stop succeeds and the thread can end.
  fake_http_server_set_stop_result(HTTP_SUCCESS);
}

TEST_F(WebServerTest, DeviceConfiguredFlagEndsTheRunAtOnce) {
  g_profile.msg_level = 3;
  // With the configured flag set, the thread logs its start and its end without starting the HTTP
  // server.
  writable_wifi_section().device_configured = 1;
  fake_wifi_set_up(WIFI_STA_INTERFACE, true);
  EXPECT_EQ(run(QVCmd_FWEBS, "1"), ST_OK);
  ASSERT_TRUE(wait_thread_end());
  EXPECT_EQ(output(), "Start Web Server in Station Mode\r\nStop Web Server\r\n");
  EXPECT_FALSE(QVWeb_IsRunning());
  EXPECT_EQ(fake_http_server_calls().starts, 0u);
}

TEST_F(WebServerTest, ServerThatCannotStartEndsTheRun) {
  fake_http_server_set_start_result(HTTP_ERROR);
  g_profile.wifi_mode = 1;
  fake_wifi_set_up(WIFI_AP_INTERFACE, true);
  EXPECT_EQ(run(QVCmd_FWEBS, "1"), ST_OK);
  ASSERT_TRUE(wait_thread_end());
  EXPECT_FALSE(QVWeb_IsRunning());
  FakeHttpServerCalls calls = fake_http_server_calls();
  // The start fails after the DNS responder has started, and the end of the run stops it again.
  EXPECT_EQ(calls.dns_starts, calls.dns_stops);  // the responder does not outlive the run
}

TEST_F(WebServerTest, StopBeforeTheThreadRunsIsNotLost) {
  // Threads recorded but not started: the stop comes before the server starts.
  fake_rtos_set_real_threads(false);
  fake_wifi_set_up(WIFI_STA_INTERFACE, true);
  EXPECT_EQ(run(QVCmd_FWEBS, "1"), ST_OK);
  EXPECT_EQ(run(QVCmd_FWEBS, "0"), ST_OK);
  EXPECT_FALSE(QVWeb_IsRunning());
  fake_rtos_run_thread(fake_rtos_thread_count() - 1);  // returns: the start fails
  EXPECT_FALSE(fake_http_server_serving());
  // The thread that ran after the stop still clears its pointer, so no run is left half-done.
  EXPECT_EQ(g_web_thread_ptr.load(), nullptr);
}

// ---- with the link ----------------------------------------------------------------

TEST_F(WebServerTest, TypeADeferredStartHappensAtLinkUp) {
  // A type A start without a link creates no thread. WJOIN brings the link up and starts the
  // server then.
  EXPECT_EQ(run(QVCmd_FWEBS, "1"), ST_OK);
  EXPECT_EQ(new_threads(), 0u);
  EXPECT_EQ(run(QVCmd_WJOIN, ""), ST_OK);
  ASSERT_TRUE(fake_http_server_wait_serving(2000));
  EXPECT_TRUE(QVWeb_IsRunning());
}

TEST_F(WebServerTest, TypeMIsNotStartedAgainAtLinkUp) {
  EXPECT_EQ(run(QVCmd_FWEBS, "1,m"), ST_OK);
  // Type M is started only by hand, so link up alone starts nothing.
  EXPECT_EQ(run(QVCmd_WJOIN, ""), ST_OK);
  EXPECT_EQ(new_threads(), 0u);
  EXPECT_FALSE(QVWeb_IsRunning());
  // Started by hand once the link is up.
  EXPECT_EQ(run(QVCmd_FWEBS, "1"), ST_OK);
  ASSERT_TRUE(fake_http_server_wait_serving(2000));
}

TEST_F(WebServerTest, LeaveStopsTheServerBeforeTheLinkGoesDown) {
  EXPECT_EQ(run(QVCmd_WJOIN, ""), ST_OK);
  ASSERT_TRUE(fake_http_server_wait_serving(2000));
  EXPECT_EQ(run(QVCmd_WLEAVE, ""), ST_OK);
  EXPECT_FALSE(QVWeb_IsRunning());
  // WLEAVE stops the server once, and the station interface is then down.
  EXPECT_EQ(fake_http_server_calls().stops, 1u);
  EXPECT_FALSE(fake_wifi().up[WIFI_STA_INTERFACE]);
}

TEST_F(WebServerTest, LinkLossStopsTheServer) {
  EXPECT_EQ(run(QVCmd_WJOIN, ""), ST_OK);
  ASSERT_TRUE(fake_http_server_wait_serving(2000));
  // The link-down callback stops the server before it returns, so the checks right after it see it
  // stopped.
  QVLink_DownCallback();
  EXPECT_FALSE(QVWeb_IsRunning());
  EXPECT_FALSE(fake_http_server_serving());
}

}  // namespace
