// The WPS enrollee of the virtual Wi-Fi driver. For the walk time of the
// world it looks for a registrar in range whose window is open for its
// method: push button (two open push-button windows are a session overlap)
// or PIN (the registrar's PIN must equal the enrollee's). A successful
// exchange closes the registrar's window and hands out its credentials.
#include <cstring>

#include "console/console.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/radio/radio_host.h"
#include "platform/rtos.h"
#include "platform/wifi.h"

namespace {

// WPS status codes of the enrollee (0 is success).
constexpr int32_t WPS_STATUS_TIMEOUT = 2;       // no registrar within the walk time
constexpr int32_t WPS_STATUS_OVERLAP = 3;       // more than one push-button registrar
constexpr int32_t WPS_STATUS_PIN_MISMATCH = 4;  // the registrar refused the PIN
constexpr uint32_t POLL_MS = 100;

bool window_open(const WorldAp& ap, uint8_t method, uint64_t now) {
  return ap.in_range && ap.bss_type == WORLD_BSS_INFRASTRUCTURE && ap.wps_window == method &&
         ap.wps_window_until_ms > now;
}

// Registrars with an open window for the method; the first in *found.
uint32_t open_registrars(uint8_t method, int32_t* found) {
  const WorldRegisters& w = world();
  uint64_t now = host_monotonic_ms();
  uint32_t count = 0;
  for (uint32_t i = 0; i < w.ap_count; ++i) {
    if (!window_open(w.aps[i], method, now)) continue;
    if (count++ == 0) *found = static_cast<int32_t>(i);
  }
  return count;
}

void hand_out(WorldAp& ap, WifiWpsCredential& credential) {
  const WorldWpsRegistrar& wps = ap.wps;
  memset(&credential, 0, sizeof credential);
  credential.ssid_len = wps.ssid_len;
  memcpy(credential.ssid, wps.ssid, wps.ssid_len);
  credential.security = wps.security;
  memcpy(credential.passphrase, wps.passphrase, wps.passphrase_len);
  credential.passphrase_len = wps.passphrase_len;
  ap.wps_window = WPS_WINDOW_CLOSED;
  ap.wps_window_until_ms = 0;
}

}  // namespace

int32_t wifi_wps_enrollee(WifiWpsMode mode, const WifiWpsDevice& device, const char* pin,
                          WifiWpsCredential* credentials, uint16_t credential_count) {
  (void)device;
  radio_start_driver();
  if (credentials == nullptr || credential_count == 0 || (mode != WIFI_WPS_PUSH_BUTTON && mode != WIFI_WPS_PIN)) {
    return WIFI_ERROR;
  }
  if (radio_any_interface_up()) return WIFI_ERROR;  // the radio is busy with a link
  const bool push_button = mode == WIFI_WPS_PUSH_BUTTON;
  const uint8_t method = push_button ? WPS_WINDOW_PUSH_BUTTON : WPS_WINDOW_PIN;
  QVConsole_PrintStatus("WPS : looking for a registrar (%s)\r\n", push_button ? "push button" : "PIN");
  const uint64_t deadline = host_monotonic_ms() + world().radio.wps_walk_time_ms;
  while (host_monotonic_ms() < deadline) {
    int32_t found = -1;
    uint32_t count = open_registrars(method, &found);
    if (push_button && count > 1) {
      QVConsole_PrintStatus("WPS : session overlap\r\n");
      return WPS_STATUS_OVERLAP;
    }
    if (count > 0) {
      WorldAp& ap = world().aps[found];
      rtos_delay_ms(world().radio.join_ms);  // the exchange with the registrar
      if (!push_button && (pin == nullptr || strcmp(pin, ap.wps.pin) != 0)) {
        QVConsole_PrintStatus("WPS : PIN refused by the registrar\r\n");
        return WPS_STATUS_PIN_MISMATCH;
      }
      hand_out(ap, credentials[0]);
      QVConsole_PrintStatus("WPS : credentials received for %.*s\r\n", credentials[0].ssid_len,
                            reinterpret_cast<const char*>(credentials[0].ssid));
      return WIFI_SUCCESS;
    }
    rtos_delay_ms(POLL_MS);
  }
  QVConsole_PrintStatus("WPS : no registrar found\r\n");
  return WPS_STATUS_TIMEOUT;
}
