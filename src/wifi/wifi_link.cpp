// Link events and leaving: the link-up and link-down routines, AT+WLEAVE,
// the reset of the link-dependent state and the interface queries.
#include "wifi/wifi_link.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/radio_cmds.h"
#include "at/status.h"
#include "console/console.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "web/web_server.h"

namespace {

constexpr uint32_t LED_LINK = 1;
constexpr uint32_t WEB_STOP_SETTLE_MS = 1000;
constexpr uint32_t SCON_TEXT_SIZE = 128;

void set_led(uint32_t which, bool lit) { QVApp_LedControl(which, 0, 0, 0, 0, lit ? 1 : 0); }

// Sockets closed, command mode, both LEDs dark.
void reset_link_state() {
  QVNetwork_CloseAllSCList();
  QVS2w_LeaveDataMode(DATA_LEAVE_LINK_LOSS);
  set_led(LED_LINK, false);
}

StatusCode stop_web_server() {
  char stop[] = "0";
  return QVCmd_FWEBS(stop, "+FWEBS=", 7);
}

void take_interface_down(uint32_t interface) {
  if (wifi_network_down(static_cast<WifiInterface>(interface)) != WIFI_SUCCESS) {
    QVConsole_Print("QVLink_Disassociate : error");
  }
}

void clear_power_save() {
  g_wifi_ps_mode = 0;
  g_wifi_ps_delay = 0;
}

// The caller holds the profile lock.
bool open_type_is(const char* type) {
  return std::strncmp(g_profile.scon_open_type, type, sizeof(g_profile.scon_open_type)) == 0;
}

// The AT+SCON line that reopens the stored service ("SO" as it is, "S" as
// an "O" open). A server accepted without a remote is stored as 0.0.0.0 and
// port 0; it is re-issued with the remote fields empty, as it was given,
// since the open rule refuses a remote port 0.
void format_stored_socket(char (&command)[SCON_TEXT_SIZE], bool service) {
  const DeviceProfile& p = g_profile;
  const int type_width = static_cast<int>(sizeof(p.scon_sock_type));
  const int written = snprintf(command, sizeof(command), "%s,%.*s,", service ? "O" : "SO",
                               type_width, p.scon_sock_type);
  char* remote = command + written;
  const size_t room = sizeof(command) - static_cast<size_t>(written);
  if (p.scon_sock_type[1] == 'S' && p.scon_remote_port == 0) {
    snprintf(remote, room, ",,%d,%d", p.scon_local_port, p.scon_data_mode);
  } else {
    snprintf(remote, room, "%.*s,%d,%d,%d", static_cast<int>(sizeof(p.scon_remote_ip)),
             p.scon_remote_ip, p.scon_remote_port, p.scon_local_port, p.scon_data_mode);
  }
}

// The AT+SCON line of the stored service, taken under the profile lock, since
// this runs on the networking worker while commands may change it; false
// when no service is stored.
bool stored_socket_command(char (&command)[SCON_TEXT_SIZE], bool* service) {
  QVProfile_Lock();
  *service = open_type_is("S");
  const bool stored = *service || open_type_is("SO");
  if (stored) format_stored_socket(command, *service);
  QVProfile_Unlock();
  return stored;
}

// Reopens the stored socket service of AT+SCON; an "S" type is restored
// afterwards, since the AT+SCON run replaces it.
void reopen_stored_socket() {
  char command[SCON_TEXT_SIZE] = {};
  bool service = false;
  if (!stored_socket_command(command, &service)) return;
  QVCmd_SCON(command, "+SCON=", 6);
  if (service) {
    QVProfile_Lock();
    std::memset(g_profile.scon_open_type, 0, sizeof(g_profile.scon_open_type));
    g_profile.scon_open_type[0] = 'S';
    QVProfile_Unlock();
  }
}

void start_web_server() {
  QVProfile_Lock();
  const bool automatic =
      std::strncmp(g_profile.web_server_type, "A", sizeof(g_profile.web_server_type)) == 0;
  QVProfile_Unlock();
  if (!automatic) return;
  char start[] = "1";
  QVCmd_FWEBS(start, "+FWEBS=", 7);
}

}  // namespace

uint32_t QVLink_IsUp() {
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) return 1;
  return wifi_interface_is_up(WIFI_AP_INTERFACE) ? 1 : 0;
}

void QVLink_InterfaceAddresses(uint32_t interface, uint32_t* ip, uint32_t* gateway) {
  *ip = 0;
  *gateway = 0;
  const auto which = static_cast<WifiInterface>(interface);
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
  if (QVWeb_IsRunning()) stop_web_server();
  reset_link_state();
  QVS2w_StatusNotify(ST_LINK_DOWN, 0);
}

void QVLink_UpCallback() {
  QVS2w_StatusNotify(ST_LINK_UP, 0);
  set_led(LED_LINK, true);
  reopen_stored_socket();
  start_web_server();
}

QV_HANDLER(WLEAVE) {
  (void)args;
  (void)name;
  (void)name_len;
  if (QVWeb_IsRunning()) {
    if (stop_web_server() != ST_OK) return ST_ERROR;
    rtos_delay_ms(WEB_STOP_SETTLE_MS);
  }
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
  QVLink_Disassociate(1, 1, interface);
  clear_power_save();
  return ST_OK;
}
