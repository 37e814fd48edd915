// Which access point of the world (or a module AP of the medium) a station's
// stored settings join, and why an attempt fails: not in range, a security the station does not speak, or
// a key the network does not accept.
#include <unistd.h>

#include <cstring>

#include "platform/host/radio/medium.h"
#include "platform/host/radio/radio_host.h"
#include "platform/host/radio/wpa_psk.h"
#include "platform/wifi.h"

namespace {

constexpr uint32_t WPA_CIPHERS = 0x00000006u;  // TKIP, AES
constexpr uint8_t WEP_KEY_HEADER = 2;  // key index and key length before the key bytes
constexpr uint8_t PSK_HEX_LENGTH = 64;

bool ssid_matches(const WorldAp& ap, const WifiStoredAp& settings) {
  return ap.ssid_len == settings.ssid_len && memcmp(ap.ssid, settings.ssid, ap.ssid_len) == 0;
}

// A stored BSSID of zeros names no access point: any one matches.
constexpr uint8_t ANY_BSSID[6] = {};

bool bssid_matches(const WorldAp& ap, const WifiStoredAp& settings) {
  return memcmp(settings.bssid, ANY_BSSID, 6) == 0 || memcmp(settings.bssid, ap.bssid, 6) == 0;
}

// A WPA station and network get on when they share a WPA version and a cipher.
bool security_compatible(uint32_t station, uint32_t network) {
  if (station == WIFI_SECURITY_UNKNOWN) return false;
  if (station == WIFI_SECURITY_OPEN || network == WIFI_SECURITY_OPEN) return station == network;
  if (station == WIFI_SECURITY_WEP || network == WIFI_SECURITY_WEP) return station == network;
  return (station & network & WIFI_SECURITY_WPA_FAMILY) != 0 && (station & network & WPA_CIPHERS) != 0;
}

// The 32-byte PSK a WPA key stands for: a passphrase, or 64 hex digits.
bool psk_of(const char* key, size_t length, const uint8_t* ssid, size_t ssid_len, uint8_t psk[32]) {
  if (length == PSK_HEX_LENGTH) return wpa_psk_from_hex(key, length, psk);
  if (length < 8 || length > 63) return false;
  wpa_psk_from_passphrase(key, length, ssid, ssid_len, psk);
  return true;
}

bool wpa_key_matches(const WorldAp& ap, const WifiStoredAp& settings) {
  const auto* key = reinterpret_cast<const char*>(settings.key);
  size_t length = wifi_key_length(settings.key_len);
  if (length == ap.passphrase_len && memcmp(key, ap.passphrase, length) == 0) return true;
  // Different forms (passphrase and hex PSK) may still stand for one key.
  if (length != PSK_HEX_LENGTH && ap.passphrase_len != PSK_HEX_LENGTH) return false;
  uint8_t station_psk[32];
  uint8_t network_psk[32];
  return psk_of(key, length, ap.ssid, ap.ssid_len, station_psk) &&
         psk_of(ap.passphrase, ap.passphrase_len, ap.ssid, ap.ssid_len, network_psk) &&
         memcmp(station_psk, network_psk, 32) == 0;
}

bool wep_key_matches(const WorldAp& ap, const WifiStoredAp& settings) {
  if (settings.key_len < WEP_KEY_HEADER) return false;
  uint8_t length = settings.key[1];
  return settings.key_len == length + WEP_KEY_HEADER && length == ap.wep_key_len &&
         memcmp(settings.key + WEP_KEY_HEADER, ap.wep_key, length) == 0;
}

bool key_matches(const WorldAp& ap, const WifiStoredAp& settings) {
  if (ap.security == WIFI_SECURITY_OPEN) return true;
  if (ap.security == WIFI_SECURITY_WEP) return wep_key_matches(ap, settings);
  return wpa_key_matches(ap, settings);
}

}  // namespace

namespace {

struct Choice {
  int32_t best = -1;
  int16_t best_rssi = 0;
  uint32_t epoch = 0;
  JoinFailure failure = JoinFailure::NOT_FOUND;
};

void consider(const WorldAp& ap, int32_t index, uint32_t epoch, const WifiStoredAp& settings, Choice& choice) {
  if (ap.bss_type != WORLD_BSS_INFRASTRUCTURE || !ap.in_range || !ssid_matches(ap, settings) ||
      !bssid_matches(ap, settings) || (settings.channel != 0 && settings.channel != ap.channel)) {
    return;
  }
  if (!security_compatible(settings.security, ap.security)) {
    if (choice.best < 0) choice.failure = JoinFailure::SECURITY_MISMATCH;
    return;
  }
  if (!key_matches(ap, settings)) {
    if (choice.best < 0) choice.failure = JoinFailure::WRONG_KEY;
    return;
  }
  if (choice.best >= 0 && ap.rssi <= choice.best_rssi) return;
  choice.best = index;
  choice.best_rssi = ap.rssi;
  choice.epoch = epoch;
}

}  // namespace

int32_t radio_find_ap(const WorldRegisters& w, const MediumSegment* medium, const WifiStoredAp& settings,
                      JoinFailure* failure, uint32_t* epoch) {
  Choice choice;
  for (uint32_t i = 0; i < w.ap_count; ++i) consider(w.aps[i], static_cast<int32_t>(i), 0, settings, choice);
  if (medium != nullptr) {
    int32_t self = getpid();
    WorldAp ap;
    MediumApView view{};
    for (uint32_t slot = 0; slot < MEDIUM_SLOTS; ++slot) {
      if (!medium_read_ap(*medium, w, slot, ap, view) || view.owner_pid == self) continue;
      consider(ap, static_cast<int32_t>(medium_ap_index(w, slot)), view.epoch, settings, choice);
    }
  }
  *failure = choice.best >= 0 ? JoinFailure::NONE : choice.failure;
  if (epoch != nullptr) *epoch = choice.epoch;
  return choice.best;
}

const char* radio_join_failure_text(JoinFailure failure) {
  switch (failure) {
    case JoinFailure::NONE:
      return "joined";
    case JoinFailure::NOT_FOUND:
      return "access point not found";
    case JoinFailure::SECURITY_MISMATCH:
      return "security mismatch";
    case JoinFailure::WRONG_KEY:
      return "wrong key";
  }
  return "failed";
}
