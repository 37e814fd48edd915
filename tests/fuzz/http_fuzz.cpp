// The configuration web server's request path: the first segment of a
// request is split as the server splits it, looked up in the page table, and
// a dynamic page's handler serves it, with or without a logged-in session.
//
// Input: byte 0 selects the start state (bit 0: a session is logged in, and
// its cookie header goes after the request line; bit 1: the station link
// is up; bit 2: the access point is up); the rest is the request, cut to
// one segment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at/reader.h"
#include "console/console.h"
#include "fakes/fake_http.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_random.h"
#include "fakes/fakes.h"
#include "net/data_mode.h"
#include "net/queue_task.h"
#include "platform/host/net/http_request.h"
#include "platform/host/net/http_server_host.h"
#include "profile/profile.h"
#include "serial/serial.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace {

constexpr uint8_t START_LOGGED_IN = 0x01;
constexpr uint8_t START_STATION_UP = 0x02;
constexpr uint8_t START_AP_UP = 0x04;

// FUZZ_SHOW=1: the response body goes to standard error.
bool s_show = false;

void start_state(uint8_t start) {
  fake_reset_all();
  fake_random_reset();
  fake_http_server_reset();
  fake_http_server_set_wait_returns(true);
  std::memset(&g_profile, 0, sizeof(g_profile));
  QVProfile_SetDefaults();
  g_stdio_mode = 1;
  g_data_mode = 0;
  QVConsole_InitMutex();
  QVCmd_ResetReader();
  QVSerial_Init();
  Create_Queue_Timer();
  web_session_close_all();
  QVProfile_Save();
  QVProfile_SyncWifiConfig();
  g_s2web_text[0] = '\0';
  if ((start & START_STATION_UP) != 0) fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net", 0x7F000102, 0x7F000101);
  if ((start & START_AP_UP) != 0) fake_wifi_set_up(WIFI_AP_INTERFACE, true, "TarkoAP", 0x7F000202, 0x7F000201);
}

// Logs in with the factory login; the cookie header a browser then sends.
std::string log_in() {
  HttpStream stream;
  fake_http_prepare(&stream, "/", "UN:qepzu/PW:qepzu^");
  QVWeb_Login(stream.query.c_str(), &stream, 0);
  const std::string mark = "s2wsid=";
  size_t at = stream.body.find(mark);
  if (at == std::string::npos) std::abort();  // the factory login must work
  return "Cookie: " + stream.body.substr(at, mark.size() + 2 * WEB_SESSION_TOKEN_BYTES) + "\r\n";
}

void serve(std::vector<char>& request) {
  HttpStream stream;
  fake_http_prepare(&stream, "", "");
  const auto length = static_cast<uint32_t>(request.size());
  request.push_back('\0');  // the room the server leaves for the terminator
  if (!http_parse_request(request.data(), length, &stream.request)) return;
  const HttpResource* row = http_find_resource(g_web_pages, stream.request.path);
  if (row == nullptr) return;
  if (row->content_kind != HTTP_CONTENT_DYNAMIC && row->content_kind != HTTP_CONTENT_DYNAMIC_RAW) return;
  if (row->content.handler == nullptr) return;
  row->content.handler(stream.request.query, &stream, row->length_or_argument);
  if (s_show) fprintf(stderr, "%s %s\n%s\n", stream.request.path, stream.request.query, stream.body.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fake_rtos_set_single_threaded(true, nullptr);
  s_show = std::getenv("FUZZ_SHOW") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t start = data[0];
  start_state(start);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((start & START_LOGGED_IN) != 0) {
    const size_t line_end = text.find("\r\n");
    text.insert(line_end == std::string::npos ? text.size() : line_end + 2, log_in());
  }
  if (text.size() > HTTP_RECEIVE_MAX) text.resize(HTTP_RECEIVE_MAX);
  std::vector<char> request(text.begin(), text.end());
  try {
    serve(request);
  } catch (const FakeWaitForever&) {
    // A page waited for something that will not come.
  } catch (const FakeSystemReset&) {
    // A page restarted the module.
  }
  fake_rtos_reset();
  return 0;
}
