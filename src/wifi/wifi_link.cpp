// Link events and leaving: the link-up and link-down routines, AT+WLEAVE,
// the reset of the link-dependent state and the interface queries.
#include "wifi/wifi_link.h"

#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/status.h"
#include "console/console.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"
#include "net/socket_open.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "web/web_control.h"

// Only QVLink_Leave clears these two in this file, on both of its paths that get past the
// web-server stop; when the server refuses to stop, they keep their values.
uint32_t g_wifi_ps_mode = 0;
uint32_t g_wifi_ps_delay = 0;

namespace {

// The index given to QVApp_LedControl. The link-up routine lights it, and every reset_link_state
// darkens it.
constexpr uint32_t LED_LINK = 1;
constexpr uint32_t WEB_STOP_SETTLE_MS = 1000;

void set_led(uint32_t which, bool lit) { QVApp_LedControl(which, 0, 0, 0, 0, lit ? 1 : 0); }

// Sockets closed, command mode, both LEDs dark.
void reset_link_state() {
  // QVLink_Disassociate and QVLink_DownCallback both run this, so a requested leave and an
  // SDK-reported loss both close the socket channels and leave data mode with the link-loss
  // reason.
  QVNetwork_CloseAllSCList();
  QVS2w_LeaveDataMode(DATA_LEAVE_LINK_LOSS);
  set_led(LED_LINK, false);
}

void take_interface_down(uint32_t interface) {
  // A failure is only printed. QVLink_Disassociate still goes on to notify and still returns 0.
  if (wifi_network_down(static_cast<WifiInterface>(interface)) != WIFI_SUCCESS) {
    QVConsole_Print("QVLink_Disassociate : error");
  }
}

void clear_power_save() {
  g_wifi_ps_mode = 0;
  g_wifi_ps_delay = 0;
}

// The web server starts with the link when its type is "A" (automatic).
void start_web_server() {
  QVProfile_Lock();
  // The compare is bounded by the field size, so a field without a terminator is still read
  // safely. Only the exact text "A" counts. The server is started after the unlock, so the profile
  // lock is not held while it starts.
  const bool automatic =
      std::strncmp(g_profile.web_server_type, "A", sizeof(g_profile.web_server_type)) == 0;
  QVProfile_Unlock();
  if (automatic) QVWeb_StartServer();
}

}  // namespace

uint32_t QVLink_IsUp() {
  // Either interface being up is enough. The station is asked first only because it is the first
  // one tried.
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) return 1;
  return wifi_interface_is_up(WIFI_AP_INTERFACE) ? 1 : 0;
}

void QVLink_InterfaceAddresses(uint32_t interface, uint32_t* ip, uint32_t* gateway) {
  *ip = 0;
  *gateway = 0;
  const auto which = static_cast<WifiInterface>(interface);
  // Both outputs were zeroed first, so a query the SDK does not fill reports 0.
  wifi_interface_address(which, ip);
  wifi_interface_gateway(which, gateway);
}

int32_t QVLink_Disassociate(uint32_t bring_down, uint32_t notify, uint32_t interface) {
  reset_link_state();
  if (bring_down != 0) take_interface_down(interface);
  if (notify != 0) QVS2w_StatusNotify(ST_LINK_DOWN, 0);
  return 0;
}

void QVLink_DownCallback() {
  // Unlike QVLink_Disassociate, a link loss also stops a running web server before the shared
  // reset.
  if (QVWeb_IsRunning()) QVWeb_StopServer();
  reset_link_state();
  QVS2w_StatusNotify(ST_LINK_DOWN, 0);
}

void QVLink_UpCallback() {
  QVS2w_StatusNotify(ST_LINK_UP, 0);
  set_led(LED_LINK, true);
  QVNetwork_OpenStoredService();
  start_web_server();
}

StatusCode QVLink_Leave() {
  // A refused stop returns ST_ERROR before the link or the power save is touched. A successful
  // stop is followed by a one-second wait before the interface goes down.
  if (QVWeb_IsRunning()) {
    if (QVWeb_StopServer() != ST_OK) return ST_ERROR;
    rtos_delay_ms(WEB_STOP_SETTLE_MS);
  }
  // When both interfaces are up, only the station is taken down. The access point is chosen only
  // when the station is down.
  uint32_t interface = WIFI_STA_INTERFACE;
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    QVConsole_Log("Disassociation : Station Mode");
  } else if (wifi_interface_is_up(WIFI_AP_INTERFACE)) {
    QVConsole_Log("Stop AP : AP Mode");
    interface = WIFI_AP_INTERFACE;
  } else {
    QVConsole_Log("Nothing is run");
    clear_power_save();
    return ST_OK;
  }
  // Takes the interface down and sends the link-down notification.
  QVLink_Disassociate(1, 1, interface);
  clear_power_save();
  return ST_OK;
}

// All arguments are ignored, so every form of AT+WLEAVE runs the same leave.
QV_HANDLER(WLEAVE) {
  (void)args;
  (void)name;
  (void)name_len;
  return QVLink_Leave();
}
