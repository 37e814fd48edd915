// The device profile: the whole persistent configuration, one 544-byte
// little-endian image in the DCT application section and a working copy in
// RAM.
#pragma once

#include <cstddef>
#include <cstdint>

enum WifiInterface : uint8_t;  // platform/wifi.h

#pragma pack(push, 1)
// Host UART settings in the UART driver's init-record layout.
struct UartConfig {
  uint32_t baud_rate;
  uint16_t word_length;
  uint16_t stop_bits;
  uint16_t parity;
  uint16_t mode;
  uint16_t hw_flow_control;
};

struct GpioConfig {
  uint32_t direction;  // 0 input, 1 output
  uint32_t pin;        // 1-based; platform index is pin - 1
  uint32_t config;     // platform GPIO configuration 0..5
  uint32_t level;      // 0 low, 1 high
};

struct DeviceProfile {
  char version[8];
  uint8_t mac_address[6];
  uint8_t reserved_14[2];
  UartConfig uart_config;
  uint8_t reserved_30[2];
  uint8_t msg_level;
  uint8_t echo_mode;
  uint8_t stdio_mode;
  uint8_t spi_mode;
  char sta_ssid[33];
  char sta_bssid[18];
  uint8_t sta_channel;
  uint8_t wifi_mode;
  uint8_t reserved_89[3];
  uint32_t sta_security;
  uint8_t sta_key[64];
  uint8_t sta_key_len;
  uint8_t dhcp_enabled;
  char ip_address[16];
  char subnet_mask[16];
  char gateway[16];
  char country_code[3];
  char dns_server1[16];
  char dns_server2[16];
  char scon_open_type[3];
  char scon_sock_type[4];
  char scon_remote_ip[16];
  uint16_t scon_remote_port;
  uint16_t scon_local_port;
  uint8_t scon_data_mode;
  char sform_switches[9];
  uint8_t sform_start;
  uint8_t sform_delim;
  uint8_t sform_end;
  uint8_t sform_cls1;
  uint8_t sform_cls2;
  uint8_t reserved_287;
  uint16_t autoesc_time_ms;
  char ap_ssid[33];
  uint8_t ap_channel;
  uint32_t ap_security;
  uint8_t ap_key[64];
  uint8_t ap_key_len;
  char web_server_type[2];
  uint8_t reserved_395;
  uint16_t smode_value;
  uint8_t reserved_398[2];
  GpioConfig gpio_config[5];
  char web_user[21];
  char web_password[21];
  uint8_t boot_join_once;
  uint8_t reserved_523;
  uint16_t ext1_value1;
  uint16_t ext1_value2;
  uint32_t tcp_send_timeout_ms;
  uint32_t tcp_packet_timeout_ms;
  uint32_t fsock_option3;
  uint32_t nagle_time_ms;
};
#pragma pack(pop)

static_assert(sizeof(UartConfig) == 14);
static_assert(sizeof(GpioConfig) == 16);
static_assert(sizeof(DeviceProfile) == 544);
static_assert(offsetof(DeviceProfile, mac_address) == 8);
static_assert(offsetof(DeviceProfile, uart_config) == 16);
static_assert(offsetof(DeviceProfile, msg_level) == 32);
static_assert(offsetof(DeviceProfile, echo_mode) == 33);
static_assert(offsetof(DeviceProfile, stdio_mode) == 34);
static_assert(offsetof(DeviceProfile, spi_mode) == 35);
static_assert(offsetof(DeviceProfile, sta_ssid) == 36);
static_assert(offsetof(DeviceProfile, sta_bssid) == 69);
static_assert(offsetof(DeviceProfile, sta_channel) == 87);
static_assert(offsetof(DeviceProfile, wifi_mode) == 88);
static_assert(offsetof(DeviceProfile, sta_security) == 92);
static_assert(offsetof(DeviceProfile, sta_key) == 96);
static_assert(offsetof(DeviceProfile, sta_key_len) == 160);
static_assert(offsetof(DeviceProfile, dhcp_enabled) == 161);
static_assert(offsetof(DeviceProfile, ip_address) == 162);
static_assert(offsetof(DeviceProfile, subnet_mask) == 178);
static_assert(offsetof(DeviceProfile, gateway) == 194);
static_assert(offsetof(DeviceProfile, country_code) == 210);
static_assert(offsetof(DeviceProfile, dns_server1) == 213);
static_assert(offsetof(DeviceProfile, dns_server2) == 229);
static_assert(offsetof(DeviceProfile, scon_open_type) == 245);
static_assert(offsetof(DeviceProfile, scon_sock_type) == 248);
static_assert(offsetof(DeviceProfile, scon_remote_ip) == 252);
static_assert(offsetof(DeviceProfile, scon_remote_port) == 268);
static_assert(offsetof(DeviceProfile, scon_local_port) == 270);
static_assert(offsetof(DeviceProfile, scon_data_mode) == 272);
static_assert(offsetof(DeviceProfile, sform_switches) == 273);
static_assert(offsetof(DeviceProfile, sform_start) == 282);
static_assert(offsetof(DeviceProfile, sform_delim) == 283);
static_assert(offsetof(DeviceProfile, sform_end) == 284);
static_assert(offsetof(DeviceProfile, sform_cls1) == 285);
static_assert(offsetof(DeviceProfile, sform_cls2) == 286);
static_assert(offsetof(DeviceProfile, autoesc_time_ms) == 288);
static_assert(offsetof(DeviceProfile, ap_ssid) == 290);
static_assert(offsetof(DeviceProfile, ap_channel) == 323);
static_assert(offsetof(DeviceProfile, ap_security) == 324);
static_assert(offsetof(DeviceProfile, ap_key) == 328);
static_assert(offsetof(DeviceProfile, ap_key_len) == 392);
static_assert(offsetof(DeviceProfile, web_server_type) == 393);
static_assert(offsetof(DeviceProfile, smode_value) == 396);
static_assert(offsetof(DeviceProfile, gpio_config) == 400);
static_assert(offsetof(DeviceProfile, web_user) == 480);
static_assert(offsetof(DeviceProfile, web_password) == 501);
static_assert(offsetof(DeviceProfile, boot_join_once) == 522);
static_assert(offsetof(DeviceProfile, ext1_value1) == 524);
static_assert(offsetof(DeviceProfile, ext1_value2) == 526);
static_assert(offsetof(DeviceProfile, tcp_send_timeout_ms) == 528);
static_assert(offsetof(DeviceProfile, tcp_packet_timeout_ms) == 532);
static_assert(offsetof(DeviceProfile, fsock_option3) == 536);
static_assert(offsetof(DeviceProfile, nagle_time_ms) == 540);

constexpr const char* PROFILE_VERSION = "1.0.0.0";

// Values of wifi_mode.
constexpr uint8_t WIFI_MODE_STATION = 0;
constexpr uint8_t WIFI_MODE_ACCESS_POINT = 1;

// The RAM working copy.
extern DeviceProfile g_profile;

void QVProfile_Init();
void QVProfile_Load();
void QVProfile_Save();
void QVProfile_SetDefaults();
void QVProfile_SyncWifiConfig();
void QVProfile_Print(const DeviceProfile& profile);
// Factory defaults stored, the ST_OK status printed, then the restart
// (AT+MFDEF=FR and the function button's factory action).
[[noreturn]] void QVProfile_FactoryReset();

// The profile lock, and the rule for the fields of g_profile that a thread
// other than the one changing them reads: the writer changes them under the
// lock; the reader holds the lock while it reads, usually just long enough
// to take a snapshot (a copy) to work on. Those fields: the Wi-Fi mode
// (socket threads, the HTTP server, the link-up routine), the receive
// header form (socket threads), the web login and the GPIO table (HTTP
// server), the stored socket service (the link-up routine reopens it with
// AT+SCON), the web server type (link-up routine), the UART settings (the
// serial page changes them on the HTTP server's thread) and the whole image
// (load and factory defaults write it; the profile save and the Wi-Fi
// mirror read it). The message level, read on every print, is one byte
// whose snapshot is an atomic load (its writer stores atomically), so
// printing takes no lock. The serial-to-web demo text shares the lock.
// Made by QVProfile_Init; before that, with one thread running, taking it
// does nothing. Recursive. Taken after the section store's lock and before
// the console lock, never inside either.
void QVProfile_Lock();
void QVProfile_Unlock();

// Snapshots of single fields for other threads (see the rule above).
uint8_t QVProfile_WifiMode();
// The interface the mode runs on: the access point's in access-point mode,
// the station's otherwise.
WifiInterface QVProfile_WifiInterface();
void QVProfile_SetWifiMode(uint8_t mode);
