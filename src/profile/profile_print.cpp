// The profile listing of AT+MPROF: one command-shaped line per setting.
#include <cstdint>

#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "web/web_control.h"
#include "wifi/wifi_security.h"

namespace {

void print_station(const DeviceProfile& p) {
  QVConsole_Print("+WSET=%d,%.*s,%.*s,%d\r\n", p.wifi_mode, QV_TEXT_FIELD(p.sta_ssid),
                  QV_TEXT_FIELD(p.sta_bssid), p.sta_channel);
  // Keys are never printed: the line ends right after the security name.
  QVConsole_Print("+WSEC=%d,%s,", p.wifi_mode, security_name_from_value(p.sta_security));
  QVConsole_Print("\r\n");
}

void print_access_point(const DeviceProfile& p) {
  // The access point has no BSSID, so an empty third field keeps the +WSET shape.
  QVConsole_Print("+WSET=%d,%.*s,%s,%d\r\n", p.wifi_mode, QV_TEXT_FIELD(p.ap_ssid), "", p.ap_channel);
  QVConsole_Print("+WSEC=%d,%s,", p.wifi_mode, security_name_from_value(p.ap_security));
  if (p.ap_security == WIFI_SECURITY_WEP) {
    QVConsole_Log("!! Wrong Security Config !!\r\n");
    return;
  }
  QVConsole_Print("\r\n");
}

void print_mac() {
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  QVConsole_Print("+MMAC=%02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
}

void print_gpio() {
  QVConsole_Print("+FGPIO=");
  for (uint32_t i = 0; i < 5; ++i) {
    // The GPIO table always comes from the RAM copy.
    const GpioConfig& g = g_profile.gpio_config[i];
    // Commas between entries, CR LF after the fifth.
    QVConsole_Print(i < 4 ? "{%d,%d,%d,%d}," : "{%d,%d,%d,%d}\r\n", static_cast<int>(g.direction),
                    static_cast<int>(g.pin), static_cast<int>(g.config), static_cast<int>(g.level));
  }
}

}  // namespace

void QVProfile_Print(const DeviceProfile& p) {
  // A mode other than 0 or 1 prints neither +WSET nor +WSEC.
  if (p.wifi_mode == WIFI_MODE_STATION) print_station(p);
  if (p.wifi_mode == WIFI_MODE_ACCESS_POINT) print_access_point(p);
  QVConsole_Print("+WNET=%d,%.*s,%.*s,%.*s\r\n", p.dhcp_enabled, QV_TEXT_FIELD(p.ip_address),
                  QV_TEXT_FIELD(p.subnet_mask), QV_TEXT_FIELD(p.gateway));
  QVConsole_Print("+WREG=%.*s\r\n", QV_TEXT_FIELD(p.country_code));
  QVConsole_Print("+SCON=%.*s,%.*s,%.*s,%d,%d,%d\r\n", QV_TEXT_FIELD(p.scon_open_type),
                  QV_TEXT_FIELD(p.scon_sock_type), QV_TEXT_FIELD(p.scon_remote_ip), p.scon_remote_port,
                  p.scon_local_port, p.scon_data_mode);
  const char* s = p.sform_switches;
  // The nine switch characters carry no terminator, so each is printed on its own; the five bytes
  // follow as two-digit hex, with the defaults 7b,2c,7d,0d,0a.
  QVConsole_Print("+SFORM=%c%c%c%c%c%c%c%c%c,%02x,%02x,%02x,%02x,%02x\r\n", s[0], s[1], s[2], s[3],
                  s[4], s[5], s[6], s[7], s[8], p.sform_start, p.sform_delim, p.sform_end,
                  p.sform_cls1, p.sform_cls2);
  QVConsole_Print("+MMSG=%d\r\n", p.msg_level);
  // The MAC comes from the driver, not from the profile given, so VD and VG show the same address.
  print_mac();
  char uart_text[40];
  QVConsole_Print("+USET=%s\r\n", uart_config_to_text(uart_text, p.uart_config));
  QVConsole_Print("+MECHO=%d\r\n", p.echo_mode);
  // The first value is whether the web server is running now, not a stored setting.
  QVConsole_Print("+FWEBS=%d,%.*s\r\n", QVWeb_IsRunning() ? 1 : 0, QV_TEXT_FIELD(p.web_server_type));
  print_gpio();
}
