// Firmware update mode: AT+FOTA and the firmware-update page hand the module
// to the boot loader, whose update network the page names.
#include <cstdio>

#include "at/cmd_table.h"
#include "at/status.h"
#include "platform/bootloader.h"
#include "platform/wifi.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace {

// "TARKO_OTA_" and the station MAC as twelve upper-case hexadecimal digits.
constexpr uint32_t OTA_NETWORK_NAME = 23;

void ota_network_name(char name[OTA_NETWORK_NAME]) {
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  std::snprintf(name, OTA_NETWORK_NAME, "TARKO_OTA_%02X%02X%02X%02X%02X%02X", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace

QV_HANDLER(FOTA) {
  (void)args;
  (void)name;
  (void)name_len;
  QVS2w_StatusNotify(ST_OK, 0);
  bootloader_enter_update_mode();
  return ST_OK;
}

QV_WEB_HANDLER(OtaInfo) {
  (void)query;
  (void)argument;
  char network[OTA_NETWORK_NAME];
  ota_network_name(network);
  web_write(stream, "<table class=\"list\"><script>Start_OTA();</script><tr><td class=\"note\">");
  web_printf(stream, "Tarko310 will be restart. Web Server stopped. Reconnect to %s\r\n", network);
  web_write(stream, "</td></tr></table>\r\n");
  return 0;
}

QV_WEB_HANDLER(OtaGo) {
  (void)query;
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  bootloader_enter_update_mode();
  return 0;
}
