// Fixture for the web page handlers: the command interpreter's start state
// (factory profile in RAM), the factory profile stored and mirrored, no
// login sessions, and helpers that serve one request through a handler.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_http.h"
#include "fakes/fake_random.h"
#include "platform/wifi_config.h"
#include "unit/at_fixture.h"
#include "web/web_pages.h"
#include "web/web_session.h"

class WebTest : public AtTest {
 protected:
  void SetUp() override {
    AtTest::SetUp();
    fake_random_reset();
    web_session_close_all();
    QVProfile_Save();
    QVProfile_SyncWifiConfig();
    g_s2web_text[0] = '\0';
    fake_uart_clear_output();
    writes_at_start_ = flash_writes();
  }

  // Section writes since the end of the set-up.
  uint32_t writes_since_start() const { return flash_writes() - writes_at_start_; }

  // The body a handler writes for a request with this query and headers.
  static std::string serve(HttpHandler handler, const std::string& query,
                           const std::string& headers = "") {
    HttpStream stream;
    fake_http_prepare(&stream, "/", query, headers);
    handler(stream.query.c_str(), &stream, 0);
    return stream.body;
  }

  // Logs in with the factory login; returns the cookie header the browser
  // then sends.
  static std::string login() {
    const std::string body = serve(QVWeb_Login, "UN:qepzu/PW:qepzu^");
    const std::string mark = "s2wsid=";
    const size_t at = body.find(mark);
    EXPECT_NE(at, std::string::npos) << body;
    if (at == std::string::npos) return "";
    return "Cookie: " + body.substr(at, mark.size() + 2 * WEB_SESSION_TOKEN_BYTES) + "\r\n";
  }

  // A request of a browser that has logged in.
  std::string serve_logged_in(HttpHandler handler, const std::string& query) {
    if (cookie_.empty()) cookie_ = login();
    return serve(handler, query, "Host: module\r\n" + cookie_ + "Accept: */*\r\n");
  }

  static const DeviceProfile& stored() {
    return *reinterpret_cast<const DeviceProfile*>(fake_dct_section(DCT_APP_SECTION));
  }
  static DeviceProfile& writable_stored() {
    return *reinterpret_cast<DeviceProfile*>(fake_dct_section(DCT_APP_SECTION));
  }
  static const WifiConfigSection& wifi_section() {
    return *reinterpret_cast<const WifiConfigSection*>(
        fake_dct_section(DCT_WIFI_CONFIG_SECTION));
  }
  static std::string stored_image() {
    return std::string(reinterpret_cast<const char*>(&stored()), sizeof(DeviceProfile));
  }
  static std::string wifi_image() {
    return std::string(reinterpret_cast<const char*>(&wifi_section()), sizeof(WifiConfigSection));
  }
  static uint32_t flash_writes() {
    return fake_dct_write_count(DCT_APP_SECTION) + fake_dct_write_count(DCT_WIFI_CONFIG_SECTION);
  }

  std::string cookie_;
  uint32_t writes_at_start_ = 0;
};

inline const std::string LOGIN_REFUSAL =
    "<p class=\"fail\">Fail:Login is required</p>"
    "<script>sessionStorage.clear(); location.href = \"/\";</script>\r\n";
inline const std::string SETTING_FAIL = "Fail:Setting value is wrong";
