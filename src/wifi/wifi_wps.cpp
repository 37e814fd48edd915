// AT+WWPS and QVLink_WpsRequest: station credentials by WPS push button or
// PIN, stored as the station settings. No join follows.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/monitor.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/dct.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/profile.h"
#include "profile/section_store.h"
#include "wifi/wifi_link.h"

namespace {

constexpr uint32_t PIN_MAX = 8;
// The push-button device password of the Wi-Fi Simple Configuration.
constexpr const char* PUSH_BUTTON_PIN = "00000000";

// Identity sent to the registrar: a computer (category 1, sub-category 7)
// offering label, virtual push button and virtual display PIN.
const WifiWpsDevice WPS_DEVICE = {
    1, 7, "BCMUSI11", "Broadcom", "BCMUSI11", "2.0", "1408248", 0x228C,
};

// The device-configured flag and the first stored access point: the part of
// the Wi-Fi section an enrollment rewrites. The rest of the section, the
// other stored access points included, keeps its contents.
constexpr uint32_t WPS_IMAGE_SIZE = offsetof(WifiConfigSection, stored_ap) + sizeof(WifiStoredAp);

void store_in_wifi_section(const WifiWpsCredential& c, uint8_t ssid_len, uint8_t key_len) {
  uint8_t image[WPS_IMAGE_SIZE] = {};
  WifiStoredAp entry = {};
  entry.ssid_len = ssid_len;
  std::memcpy(entry.ssid, c.ssid, ssid_len);
  entry.security = c.security;
  entry.key_len = key_len;
  std::memcpy(entry.key, c.passphrase, key_len);
  image[0] = 1;  // device configured
  std::memcpy(image + offsetof(WifiConfigSection, stored_ap), &entry, sizeof(entry));
  section_store_write(DCT_WIFI_CONFIG_SECTION, image, sizeof(image), SECTION_UART_ON);
}

struct StationCredential {
  const WifiWpsCredential* credential;
  uint8_t ssid_len;
  uint8_t key_len;
};

bool set_station_credential(void* contents, void* context) {
  auto& stored = *static_cast<DeviceProfile*>(contents);
  const auto& c = *static_cast<const StationCredential*>(context);
  std::memset(stored.sta_ssid, 0, sizeof(stored.sta_ssid));
  std::memcpy(stored.sta_ssid, c.credential->ssid, c.ssid_len);
  std::memset(stored.sta_key, 0, sizeof(stored.sta_key));
  std::memcpy(stored.sta_key, c.credential->passphrase, c.key_len);
  stored.sta_key_len = c.key_len;
  stored.sta_security = c.credential->security;
  stored.wifi_mode = 0;
  return true;
}

// Into the stored image: other unsaved RAM changes are not written with it
// (and are lost by the reload that follows).
void store_in_profile(const WifiWpsCredential& c, uint8_t ssid_len, uint8_t key_len) {
  StationCredential station = {&c, ssid_len, key_len};
  section_store_edit(DCT_APP_SECTION, set_station_credential, &station, SECTION_UART_ON);
}

}  // namespace

int32_t QVLink_WpsRequest(uint8_t mode, const char* pin) {
  auto* credential = static_cast<WifiWpsCredential*>(std::malloc(sizeof(WifiWpsCredential)));
  if (credential == nullptr) return WIFI_ERROR;
  std::memset(credential, 0, sizeof(*credential));
  const char* password = token_present(pin) ? pin : PUSH_BUTTON_PIN;
  const int32_t status =
      wifi_wps_enrollee(static_cast<WifiWpsMode>(mode), WPS_DEVICE, password, credential, 1);
  if (status == WIFI_SUCCESS) {
    const uint8_t ssid_len = wifi_ssid_length(credential->ssid_len);
    const uint8_t key_len = wifi_key_length(credential->passphrase_len);
    store_in_wifi_section(*credential, ssid_len, key_len);
    store_in_profile(*credential, ssid_len, key_len);
    QVProfile_Load();
  }
  std::free(credential);
  return status;
}

QV_HANDLER(WWPS) {
  (void)name;
  (void)name_len;
  if (wifi_interface_is_up(WIFI_STA_INTERFACE)) {
    QVConsole_Log("Already run STA Mode");
    return ST_ERROR;
  }
  if (wifi_interface_is_up(WIFI_AP_INTERFACE)) {
    QVConsole_Log("Already run AP Mode");
    return ST_ERROR;
  }
  char* cursor = args;
  const char* mode_text = next_token(&cursor);
  uint32_t mode = 0;
  if (!token_present(mode_text) || parse_decimal(mode_text, &mode) != 0 || mode > WIFI_WPS_PIN) {
    return ST_INVALID_INPUT;
  }
  const char* pin = "";
  if (mode == WIFI_WPS_PIN) {
    const char* pin_text = next_token(&cursor);
    if (pin_text != nullptr && std::strlen(pin_text) > PIN_MAX) return ST_INVALID_INPUT;
    if (pin_text != nullptr) pin = pin_text;
  }
  // The exchange may outlast the main loop's 30 s limit: it counts as
  // waiting, as a serial read does.
  g_input_wait.store(1);
  const int32_t status = QVLink_WpsRequest(static_cast<uint8_t>(mode), pin);
  g_input_wait.store(0);
  QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
  if (status != WIFI_SUCCESS) {
    QVConsole_Log("Request WPS Fail, Status : %d", static_cast<int>(status));
    return ST_ERROR;
  }
  return ST_OK;
}
