// AT+WSTAT: one row about the interface that is up, the MAC address, the
// transmit power and the signal strength.
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/wifi.h"

namespace {

void print_address(uint32_t address) {
  const Ipv4Octets o = ipv4_octets(address);
  QVConsole_Print("/%u.%u.%u.%u", o.octet[0], o.octet[1], o.octet[2], o.octet[3]);
}

// Prints the interface column and the SSID; false when nothing is up.
bool print_interface(WifiInterface* interface) {
  char ssid[33] = {};
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    *interface = WIFI_STA_INTERFACE;
    wifi_interface_ssid(WIFI_STA_INTERFACE, ssid);
    QVConsole_Print("STA/%s", ssid);
    return true;
  }
  if (wifi_interface_is_up(WIFI_AP_INTERFACE)) {
    *interface = WIFI_AP_INTERFACE;
    wifi_interface_ssid(WIFI_AP_INTERFACE, ssid);
    QVConsole_Print("AP/%s", ssid);
    return true;
  }
  QVConsole_Print("Down///");
  return false;
}

}  // namespace

QV_HANDLER(WSTAT) {
  (void)args;
  (void)name;
  (void)name_len;
  QVConsole_Print("IF/SSID/IP-Addr/Gateway/MAC/TxPower(dBm)/RSSI(-dBm)\r\n");
  WifiInterface interface = WIFI_STA_INTERFACE;
  if (print_interface(&interface)) {
    uint32_t ip = 0;
    uint32_t gateway = 0;
    wifi_interface_address(interface, &ip);
    wifi_interface_gateway(interface, &gateway);
    print_address(ip);
    print_address(gateway);
  }
  uint8_t mac[6] = {};
  wifi_mac_get(mac);
  QVConsole_Print("/%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  uint8_t tx_power = 0;
  wifi_tx_power_get(&tx_power);
  QVConsole_Print("/%d", tx_power);
  int32_t rssi = 0;
  wifi_rssi_get(&rssi);
  QVConsole_Print("/%d\r\n", static_cast<int>(rssi < 0 ? -rssi : rssi));
  return ST_OK;
}
