// The configuration web server's control: AT+FWEBS starts and stops the
// thread "AP_Sta_Mode_Webserver", which runs the SDK's HTTP server (and, on
// the access-point interface, the DNS responder) until a stop.
#include "web/web_server.h"

#include <cstddef>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "at/status.h"
#include "console/console.h"
#include "platform/dct.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "web/web_pages.h"

std::atomic<uint8_t> g_web_running{0};
RtosThread* g_web_thread = nullptr;
std::atomic<RtosThread**> g_web_thread_ptr{nullptr};
HttpServer g_http_server;

namespace {

constexpr uint8_t WEB_THREAD_PRIORITY = 10;
constexpr uint32_t WEB_THREAD_STACK = 4096;

bool device_configured() {
  const uint8_t* section = dct_section_address(DCT_WIFI_CONFIG_SECTION);
  return section != nullptr && section[offsetof(WifiConfigSection, device_configured)] == 1;
}

// A field with something other than blanks in it.
bool has_text(const char* field) {
  if (field == nullptr) return false;
  for (; *field != '\0'; ++field) {
    if (*field != ' ' && *field != '\t') return true;
  }
  return false;
}

// The previous server thread has ended (or is about to): wait for it and
// free its record, so that it cannot clear the state of the next run.
void reap_previous_thread() {
  if (g_web_thread == nullptr) return;
  rtos_thread_join(g_web_thread);
  rtos_thread_delete(g_web_thread);
  g_web_thread = nullptr;
}

}  // namespace

StatusCode QVWeb_StartServer() {
  if (g_web_running == 1 && g_web_thread_ptr.load() != nullptr) {
    QVConsole_Log("QVCmd_FWEBS : Configuration Web Server is already running");
    return ST_OK;
  }
  const WifiInterface interface = QVProfile_WifiInterface();
  if (!wifi_interface_is_up(interface)) {
    QVConsole_Log("QVCmd_FWEBS : Tarko310 will start web server after WJOIN command ");
    return ST_OK;
  }
  reap_previous_thread();
  std::memset(&g_http_server, 0, sizeof g_http_server);
  g_web_running = 1;
  g_web_thread_ptr = &g_web_thread;
  if (rtos_thread_create(&g_web_thread, WEB_THREAD_PRIORITY, "AP_Sta_Mode_Webserver", QVWeb_ServerThread,
                         WEB_THREAD_STACK, 0) != RTOS_SUCCESS) {
    QVConsole_Log("QVCmd_FWEBS : Config_Webserver thread create error");
    g_web_thread = nullptr;
    g_web_running = 0;
    g_web_thread_ptr = nullptr;
    return ST_ERROR;
  }
  return ST_OK;
}

StatusCode QVWeb_StopServer() {
  if (g_web_running == 0) {
    QVConsole_Log("QVCmd_FWEBS : Configuration web server is not running");
    return ST_OK;
  }
  if (QVWeb_StopConfigServer() != HTTP_SUCCESS) {
    QVConsole_Log("QVCmd_FWEBS : error of wiced_configure_device_stop");
    return ST_ERROR;
  }
  g_web_running = 0;
  return ST_OK;
}

bool QVWeb_IsRunning() { return g_web_running != 0; }

QV_HANDLER(FWEBS) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    QVConsole_Print("%d,%.*s\r\n", g_web_running.load(), static_cast<int>(sizeof g_profile.web_server_type),
                    g_profile.web_server_type);
    return ST_OK;
  }
  char* cursor = args;
  const char* action_text = next_token(&cursor);
  uint32_t action = 0;
  if (!has_text(action_text) || parse_decimal(action_text, &action) != 0 || action > 1) return ST_INVALID_INPUT;
  char* type = next_token(&cursor);
  if (type != nullptr) {
    str_upper(type);
    if (std::strcmp(type, "A") != 0 && std::strcmp(type, "M") != 0) return ST_INVALID_INPUT;
    QVProfile_Lock();  // the link-up routine reads it on the networking worker
    std::memcpy(g_profile.web_server_type, type, 2);
    QVProfile_Unlock();
  }
  return action == 1 ? QVWeb_StartServer() : QVWeb_StopServer();
}

void QVWeb_ServerThread(uint32_t arg) {
  (void)arg;
  const uint8_t mode = QVProfile_WifiMode();
  if (mode == WIFI_MODE_STATION) {
    QVConsole_Log("Start Web Server in Station Mode");
    QVWeb_RunConfigServer(WIFI_STA_INTERFACE);
  } else if (mode == WIFI_MODE_ACCESS_POINT) {
    QVConsole_Log("Start Web Server in AP Mode");
    QVWeb_RunConfigServer(WIFI_AP_INTERFACE);
  }
  QVConsole_Log("Stop Web Server");
  g_web_running = 0;
  g_web_thread_ptr = nullptr;
}

void QVWeb_RunConfigServer(uint32_t interface) {
  if (device_configured()) return;
  wifi_sdk_init();
  const auto which = static_cast<WifiInterface>(interface);
  // The host name resolves on whichever interface the server runs on.
  const bool dns = dns_responder_start(which, WEB_DNS_HOST_NAME) == HTTP_SUCCESS;
  if (http_server_start(&g_http_server, HTTP_PORT, g_web_pages, which) == HTTP_SUCCESS) {
    http_server_wait(&g_http_server);
  } else {
    QVConsole_Log("QVWeb_RunConfigServer : HTTP server start error");
  }
  if (dns) dns_responder_stop();
}

int32_t QVWeb_StopConfigServer() { return http_server_stop(&g_http_server); }
