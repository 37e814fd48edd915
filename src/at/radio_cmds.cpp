// Radio commands: AT+MWIFIPS (802.11 power save), AT+MTXP (transmit power)
// and AT+MMAC (station MAC address).
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "wifi/wifi_link.h"

namespace {

// Action values of AT+MWIFIPS, stored in g_wifi_ps_mode and printed first by its query.
constexpr uint32_t PS_OFF = 0;
constexpr uint32_t PS_ON = 1;
constexpr uint32_t PS_THROUGHPUT = 2;
// The mode 2 delay must be a multiple of 10 up to 100 ms, so 30 passes while 35 and 110 are
// invalid input.
constexpr uint32_t PS_DELAY_STEP_MS = 10;
constexpr uint32_t PS_DELAY_MAX_MS = 100;
// AT+MTXP accepts 0 to 31 dBm.
constexpr uint32_t TX_POWER_MAX_DBM = 31;
constexpr uint32_t MAC_RESET_DELAY_MS = 100;

// A present decimal token; false when missing or malformed.
bool take_decimal(char** cursor, uint32_t* value) {
  // A missing token, an empty field or text other than digits and trailing white space all give
  // false.
  const char* token = next_token(cursor);
  return token != nullptr && parse_decimal(token, value) == 0;
}

// Asking for the current mode again only logs and returns OK without calling the driver; turning
// power save off resumes the network that enabling it suspended.
StatusCode disable_power_save() {
  if (g_wifi_ps_mode == PS_OFF) {
    QVConsole_Log("Tarko310 already disable Wi-Fi Power Save Mode");
    return ST_OK;
  }
  QVConsole_Log("Disable Wi-Fi Power Save Mode");
  g_wifi_ps_mode = PS_OFF;
  if (wiced_wifi_disable_powersave() != WIFI_SUCCESS) {
    QVConsole_Log("Error : wiced_wifi_disable_powersave()");
    return ST_ERROR;
  }
  return wiced_network_resume() == WIFI_SUCCESS ? ST_OK : ST_ERROR;
}

StatusCode suspend_network() {
  if (wiced_network_suspend() != WIFI_SUCCESS) {
    QVConsole_Log("Error : wiced_network_suspend()");
    return ST_ERROR;
  }
  return ST_OK;
}

// The delay is zeroed so the query reads "1,0"; after the driver call the network is suspended.
StatusCode enable_power_save() {
  if (g_wifi_ps_mode == PS_ON) {
    QVConsole_Log("Tarko310 already enable Wi-Fi Power Save Mode");
    return ST_OK;
  }
  QVConsole_Log("Enable Wi-Fi Power Save Mode");
  g_wifi_ps_mode = PS_ON;
  g_wifi_ps_delay = 0;
  if (wiced_wifi_enable_powersave() != WIFI_SUCCESS) {
    QVConsole_Log("Error : wiced_wifi_enable_powersave()");
    return ST_ERROR;
  }
  return suspend_network();
}

// A repeated mode 2 returns OK without applying the new delay, so "=2,50" while the mode is 2 with
// delay 30 keeps 30.
StatusCode enable_power_save_with_throughput(uint32_t delay_ms) {
  if (g_wifi_ps_mode == PS_THROUGHPUT) {
    QVConsole_Log(
        "Tarko310 already enable Wi-Fi Power Save Mode while attempting to maximize throughtput");
    return ST_OK;
  }
  QVConsole_Log("Enable Wi-Fi Power Save Mode with throughput");
  g_wifi_ps_mode = PS_THROUGHPUT;
  g_wifi_ps_delay = delay_ms;
  // delay_ms is at most 100 here, so it fits the 16-bit argument.
  if (wiced_wifi_enable_powersave_with_throughput(static_cast<uint16_t>(delay_ms)) !=
      WIFI_SUCCESS) {
    QVConsole_Log("Error : wiced_wifi_enable_powersave_with_throughput");
    return ST_ERROR;
  }
  return suspend_network();
}

}  // namespace

QV_HANDLER(MWIFIPS) {
  (void)name;
  (void)name_len;
  // The query works without a link and prints mode and delay, e.g. "2,30"; every other form needs
  // the station interface up.
  if (is_query(args)) {
    QVConsole_Print("%d,%d\r\n", static_cast<int>(g_wifi_ps_mode),
                    static_cast<int>(g_wifi_ps_delay));
    return ST_OK;
  }
  if (!wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    QVConsole_Log("For using Wi-Fi Power Save Mode, Tarko310 have to connect to Access Point");
    return ST_ERROR;
  }
  char* cursor = args;
  uint32_t action = 0;
  if (!take_decimal(&cursor, &action) || action > PS_THROUGHPUT) return ST_INVALID_INPUT;
  // Modes 0 and 1 read no further token; only mode 2 needs the delay.
  if (action == PS_OFF) return disable_power_save();
  if (action == PS_ON) return enable_power_save();
  uint32_t delay_ms = 0;
  if (!take_decimal(&cursor, &delay_ms)) return ST_INVALID_INPUT;
  if (delay_ms % PS_DELAY_STEP_MS != 0 || delay_ms > PS_DELAY_MAX_MS) return ST_INVALID_INPUT;
  return enable_power_save_with_throughput(delay_ms);
}

QV_HANDLER(MTXP) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    uint8_t dbm = 0;
    if (wifi_tx_power_get(&dbm) != WIFI_SUCCESS) return ST_ERROR;
    // No line end: the status text follows on the same line.
    QVConsole_Print("%d dBm", dbm);
    return ST_OK;
  }
  char* cursor = args;
  uint32_t dbm = 0;
  if (!take_decimal(&cursor, &dbm) || dbm > TX_POWER_MAX_DBM) return ST_INVALID_INPUT;
  if (wiced_wifi_set_tx_power(static_cast<uint8_t>(dbm)) != WIFI_SUCCESS) {
    QVConsole_Log("Error : wiced_wifi_set_tx_power()");
    return ST_ERROR;
  }
  return ST_OK;
}

QV_HANDLER(MMAC) {
  (void)name;
  (void)name_len;
  uint8_t mac[6] = {};
  // The current address is read first, so "AT+MMAC=" with no token saves and reapplies it
  // unchanged.
  wifi_mac_get(mac);
  if (is_query(args)) {
    QVConsole_Print("%02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3], mac[4],
                    mac[5]);
    return ST_OK;
  }
  char* cursor = args;
  const char* token = next_token(&cursor);
  // Without an address the current one is saved.
  if (token != nullptr && parse_mac(token, mac) != 0) return ST_INVALID_INPUT;
  // The address goes to the profile, the driver and storage before the restart; parse_mac has
  // already refused malformed, all-zero and all-ones addresses.
  std::memcpy(g_profile.mac_address, mac, sizeof(mac));
  wifi_mac_set(mac);
  QVProfile_Save();
  QVProfile_SyncWifiConfig();
  // OK is sent here because QVApp_Reset ends in board_system_reset, so this handler never returns
  // a status to the dispatcher.
  QVS2w_StatusNotify(ST_OK, 0);
  rtos_delay_ms(MAC_RESET_DELAY_MS);
  QVApp_Reset();
}
