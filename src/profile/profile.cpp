// The device profile: RAM working copy, factory defaults, load, save, the
// mirror into the SDK's Wi-Fi configuration section and the start-up check.
#include "profile/profile.h"

#include <cstring>

#include "at/parse.h"
#include "build_settings.h"
#include "platform/dct.h"
#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "profile/section_store.h"

// Keeps one RAM copy of the device profile, g_profile, behind a recursive lock, and moves it
// between RAM and flash. Load reads the application section straight into it; save rewrites that
// section from it through the section store; sync writes its station, soft AP, country and MAC
// parts into the Wi-Fi configuration section the driver joins from. QVProfile_Init runs them at
// start-up in that order, with factory defaults saved first when the stored version text does not
// match. The asserts keep each factory text within its field, terminator included, and the image
// the size of its section.
static_assert(sizeof(TARKO_FACTORY_STA_PASSPHRASE) <= sizeof(DeviceProfile::sta_key));
static_assert(sizeof(TARKO_FACTORY_AP_PASSPHRASE) <= sizeof(DeviceProfile::ap_key));
static_assert(sizeof(TARKO_FACTORY_WEB_USER) <= sizeof(DeviceProfile::web_user));
static_assert(sizeof(TARKO_FACTORY_WEB_PASSWORD) <= sizeof(DeviceProfile::web_password));
static_assert(sizeof(DeviceProfile) == DCT_APP_SECTION_SIZE);

DeviceProfile g_profile;

namespace {

// Null until QVProfile_Init creates it; until then Lock and Unlock do nothing.
RtosMutex* s_profile_mutex = nullptr;

// Writes the text and clears the rest of the field, so that no tail of an
// older, longer value (a passphrase, a network name) stays in flash.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
  const size_t length = std::strlen(text);
  // A text of N characters or more would leave no terminator, so the field is left as it was: a
  // 33-character SSID leaves sta_ssid[33] unchanged.
  if (length >= N) return;
  std::memset(field, 0, N);
  std::memcpy(field, text, length);
}

// For byte keys with their own length field: the field is cleared, the text copied without its
// terminator, and its length returned for that field.
template <size_t N>
uint8_t set_key(uint8_t (&field)[N], const char* text) {
  const size_t length = std::strlen(text);
  std::memset(field, 0, N);
  std::memcpy(field, text, length);
  return static_cast<uint8_t>(length);
}

// Pins 1, 5, 6, 7 and 8, each an output with configuration 3, driven low.
constexpr GpioConfig FACTORY_GPIO[5] = {
    {1, 1, 3, 0}, {1, 5, 3, 0}, {1, 6, 3, 0}, {1, 7, 3, 0}, {1, 8, 3, 0},
};

// 115200 baud, 8 data bits, 1 stop bit, no parity, receive and transmit, no flow control.
void set_uart_defaults(UartConfig& uart) {
  uart.baud_rate = 115200;
  uart.word_length = 0x0000;
  uart.stop_bits = 0x0000;
  uart.parity = 0x0000;
  uart.mode = 0x000C;
  uart.hw_flow_control = 0x0000;
}

void set_station_defaults(DeviceProfile& p) {
  set_text(p.sta_ssid, "TarkoAP");
  set_text(p.sta_bssid, "");
  p.sta_channel = 6;
  p.wifi_mode = WIFI_MODE_STATION;
  p.sta_security = WIFI_SECURITY_WPA2_MIXED;
  p.sta_key_len = set_key(p.sta_key, TARKO_FACTORY_STA_PASSPHRASE);
  p.dhcp_enabled = 1;
  set_text(p.ip_address, "192.168.12.101");
  set_text(p.subnet_mask, "255.255.255.0");
  set_text(p.gateway, "192.168.12.1");
  set_text(p.country_code, "AU");
}

void set_socket_defaults(DeviceProfile& p) {
  set_text(p.scon_open_type, "O");
  set_text(p.scon_sock_type, "TSN");
  set_text(p.scon_remote_ip, "");
  p.scon_remote_port = 0;
  p.scon_local_port = 5000;
  p.scon_data_mode = 1;
  std::memcpy(p.sform_switches, "111111111", sizeof(p.sform_switches));
  p.sform_start = 0x7B;
  p.sform_delim = 0x2C;
  p.sform_end = 0x7D;
  p.sform_cls1 = 0x0D;
  p.sform_cls2 = 0x0A;
  p.reserved_287 = 0;
  p.autoesc_time_ms = 1000;
  p.tcp_send_timeout_ms = 5000;
  p.tcp_packet_timeout_ms = 5000;
  p.fsock_option3 = 5;
  p.nagle_time_ms = 100;
}

void set_access_point_defaults(DeviceProfile& p) {
  set_text(p.ap_ssid, "TarkoSoftAP");
  p.ap_channel = 1;
  p.ap_security = WIFI_SECURITY_WPA2_MIXED;
  p.ap_key_len = set_key(p.ap_key, TARKO_FACTORY_AP_PASSPHRASE);
  set_text(p.web_server_type, "A");
  set_text(p.web_user, TARKO_FACTORY_WEB_USER);
  set_text(p.web_password, TARKO_FACTORY_WEB_PASSWORD);
  p.boot_join_once = 0;
}

// Length of a text field that may lack its terminator (foreign flash).
template <size_t N>
uint8_t text_length(const char (&field)[N], size_t limit) {
  size_t length = 0;
  while (length < N && length < limit && field[length] != '\0') ++length;
  return static_cast<uint8_t>(length);
}

// Copies a key of the given length into a zero-filled slot; returns the
// length actually kept.
uint8_t copy_key(uint8_t (&out)[WIFI_KEY_MAX], const uint8_t* key, uint8_t length) {
  // A stored length of 70 keeps 64 bytes.
  const uint8_t kept = wifi_key_length(length);
  std::memset(out, 0, sizeof(out));
  std::memcpy(out, key, kept);
  return kept;
}

void copy_ssid(uint8_t& out_len, uint8_t (&out)[WIFI_SSID_MAX], const char (&ssid)[33]) {
  out_len = text_length(ssid, WIFI_SSID_MAX);
  std::memset(out, 0, sizeof(out));
  std::memcpy(out, ssid, out_len);
}

void bssid_bytes(uint8_t out[6], const char (&text)[18]) {
  std::memset(out, 0, 6);
  // One byte longer than the field and zeroed, so the text is terminated even when all 18 bytes
  // are used; an empty text leaves six zero bytes.
  char terminated[sizeof(text) + 1] = {};
  std::memcpy(terminated, text, sizeof(text));
  if (terminated[0] == '\0') return;
  mac_text_to_bytes(out, terminated);
}

// Writes only the first stored AP slot, the soft AP, the country and the MAC; the other slots,
// config_ap and the reserved bytes keep what the section held.
void mirror_profile(WifiConfigSection& section, const DeviceProfile& p) {
  WifiStoredAp& ap = section.stored_ap[0];
  copy_ssid(ap.ssid_len, ap.ssid, p.sta_ssid);
  bssid_bytes(ap.bssid, p.sta_bssid);
  ap.security = p.sta_security;
  ap.channel = p.sta_channel;
  ap.key_len = copy_key(ap.key, p.sta_key, p.sta_key_len);

  WifiSoftApSettings& soft = section.soft_ap;
  copy_ssid(soft.ssid_len, soft.ssid, p.ap_ssid);
  soft.security = p.ap_security;
  soft.channel = p.ap_channel;
  soft.key_len = copy_key(soft.key, p.ap_key, p.ap_key_len);

  const auto cc0 = static_cast<uint8_t>(p.country_code[0]);
  const auto cc1 = static_cast<uint8_t>(p.country_code[1]);
  // First letter in the low byte: "AU" gives 65 + 256 * 85 = 21825.
  section.country_code = cc0 + 256u * cc1;
  std::memcpy(section.mac_address, p.mac_address, sizeof(section.mac_address));
}

// The stored image becomes the working copy, as it stands under the profile
// lock (a page's request may be changing it on the HTTP server's thread).
bool replace_with_working_copy(void* contents, void*) {
  QVProfile_Lock();
  std::memcpy(contents, &g_profile, sizeof(g_profile));
  QVProfile_Unlock();
  return true;
}

bool mirror_working_copy(void* contents, void*) {
  QVProfile_Lock();
  mirror_profile(*static_cast<WifiConfigSection*>(contents), g_profile);
  QVProfile_Unlock();
  return true;
}

}  // namespace

void QVProfile_Lock() {
  if (s_profile_mutex != nullptr) rtos_mutex_lock(s_profile_mutex);
}

void QVProfile_Unlock() {
  if (s_profile_mutex != nullptr) rtos_mutex_unlock(s_profile_mutex);
}

uint8_t QVProfile_WifiMode() {
  QVProfile_Lock();
  const uint8_t mode = g_profile.wifi_mode;
  QVProfile_Unlock();
  return mode;
}

WifiInterface QVProfile_WifiInterface() {
  // Any mode other than access point, including values outside 0 and 1, means the station
  // interface.
  return QVProfile_WifiMode() == WIFI_MODE_ACCESS_POINT ? WIFI_AP_INTERFACE : WIFI_STA_INTERFACE;
}

void QVProfile_SetWifiMode(uint8_t mode) {
  QVProfile_Lock();
  g_profile.wifi_mode = mode;
  QVProfile_Unlock();
}

// Leaves the MAC address, DNS servers, smode_value, the ext1 values and most reserved bytes as
// they were. Stores nothing; callers follow with QVProfile_Save.
void QVProfile_SetDefaults() {
  QVProfile_Lock();
  DeviceProfile& p = g_profile;
  set_text(p.version, PROFILE_VERSION);
  set_uart_defaults(p.uart_config);
  p.msg_level = 2;
  p.echo_mode = 1;
  p.stdio_mode = 0;
  p.spi_mode = 9;
  set_station_defaults(p);
  set_socket_defaults(p);
  set_access_point_defaults(p);
  std::memcpy(p.gpio_config, FACTORY_GPIO, sizeof(p.gpio_config));
  QVProfile_Unlock();
}

void QVProfile_Load() {
  QVProfile_Lock();
  // The whole image replaces the working copy, so unsaved changes in RAM are lost.
  dct_read_section(DCT_APP_SECTION, 0, &g_profile, sizeof(g_profile));
  QVProfile_Unlock();
}

void QVProfile_Save() {
  // The UART is off during the flash write; input arriving meanwhile is lost.
  section_store_edit(DCT_APP_SECTION, replace_with_working_copy, nullptr, SECTION_UART_OFF);
}

void QVProfile_SyncWifiConfig() {
  section_store_edit(DCT_WIFI_CONFIG_SECTION, mirror_working_copy, nullptr, SECTION_UART_OFF);
}

void QVProfile_Init() {
  section_store_init();
  // The section store is ready before the first save, and the mutex exists before other threads
  // take the lock.
  if (s_profile_mutex == nullptr) rtos_mutex_init(&s_profile_mutex);
  QVProfile_Load();
  // Any other text, an erased section of 0xFF bytes among them, makes the defaults replace the
  // image in RAM and in flash.
  if (std::strncmp(g_profile.version, PROFILE_VERSION, sizeof(g_profile.version)) != 0) {
    QVProfile_SetDefaults();
    QVProfile_Save();
  }
  // Runs on every start, so the driver's section follows the profile even when nothing was
  // rewritten.
  QVProfile_SyncWifiConfig();
}
