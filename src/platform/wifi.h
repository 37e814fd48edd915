// Wi-Fi driver and network stack of the SDK: start-up, the radio's identity,
// scan, join and soft AP with their IP bring-up, link callbacks, radio
// settings, power save, WPS enrollee, DNS client and ping.
// Results: 0 success, 2 time-out, -4 interface not up, other values failure.
#pragma once

#include <cstdint>

constexpr int32_t WIFI_SUCCESS = 0;
constexpr int32_t WIFI_TIMEOUT = 2;
constexpr int32_t WIFI_NOT_UP = -4;
constexpr int32_t WIFI_ERROR = 1;

// The SDK's 32-bit security values: scan results, join, soft AP and the
// stored configuration all carry these.
constexpr uint32_t WIFI_SECURITY_OPEN = 0x00000000u;
constexpr uint32_t WIFI_SECURITY_WEP = 0x00000001u;
constexpr uint32_t WIFI_SECURITY_WPA_TKIP = 0x00200002u;
constexpr uint32_t WIFI_SECURITY_WPA_AES = 0x00200004u;
constexpr uint32_t WIFI_SECURITY_WPA2_MIXED = 0x00400006u;
constexpr uint32_t WIFI_SECURITY_WPA2_AES = 0x00400004u;
constexpr uint32_t WIFI_SECURITY_WPA2_TKIP = 0x00400002u;
// Bits that mark the WPA and WPA2 families.
constexpr uint32_t WIFI_SECURITY_WPA_FAMILY = 0x00600000u;
// A key was given without a type; the type is still to be found.
constexpr uint32_t WIFI_SECURITY_UNKNOWN = 0xFFFFFFFFu;

// Bring up the worker threads, the network stack and the Wi-Fi driver with
// the stored country. Calls QVPlatform_Init first and prints its start-up
// lines through QVConsole_Trace. A repeat call returns at once.
int32_t wifi_sdk_init();

// The MAC address the chip uses: the one in the Wi-Fi configuration section
// when it holds a valid unicast address, otherwise the chip's own.
int32_t wifi_mac_get(uint8_t mac[6]);
int32_t wifi_mac_set(const uint8_t mac[6]);

// ---- interfaces and network bring-up ------------------------------------------
enum WifiInterface : uint8_t {
  WIFI_STA_INTERFACE = 0,
  WIFI_AP_INTERFACE = 1,
};

enum WifiNetworkConfig : uint8_t {
  WIFI_USE_DHCP_CLIENT = 0,
  WIFI_USE_STATIC_IP = 1,
  WIFI_USE_DHCP_SERVER = 2,
};

// IPv4 addresses are 32-bit values whose most significant byte is the first
// number of the dotted text.
struct WifiIpSettings {
  uint32_t ip_address;
  uint32_t gateway;
  uint32_t netmask;
};

// Station: join the access point stored in the Wi-Fi configuration section
// (3 rounds), printing progress lines at message level 2, then DHCP or the
// static settings. Access point: start the soft AP of the Wi-Fi configuration
// section with its DHCP server. On success the link-up callback runs in the
// calling thread before this returns, and the SSID used is recorded.
int32_t wiced_network_up(WifiInterface interface, WifiNetworkConfig config,
                         const WifiIpSettings* settings);
int32_t wifi_network_down(WifiInterface interface);
bool wifi_interface_is_up(WifiInterface interface);

// The SSID the interface was brought up with (zero-terminated, up to 32).
int32_t wifi_interface_ssid(WifiInterface interface, char ssid[33]);
int32_t wifi_interface_address(WifiInterface interface, uint32_t* ip_address);
int32_t wifi_interface_gateway(WifiInterface interface, uint32_t* gateway);
int32_t wifi_interface_netmask(WifiInterface interface, uint32_t* netmask);

// Link callbacks run on the networking worker when the station link is lost
// and when the SDK has rejoined after a loss.
using WifiLinkCallback = void (*)();
int32_t wifi_link_callbacks_register(WifiLinkCallback up, WifiLinkCallback down);

// ---- scan ------------------------------------------------------------------------
#pragma pack(push, 1)
struct WifiScanResult {  // 57 bytes
  uint8_t ssid_len;
  uint8_t ssid[32];
  uint8_t bssid[6];
  int16_t rssi;            // dBm
  uint32_t max_data_rate;  // kbit/s
  uint8_t bss_type;        // 0 infrastructure, 1 ad hoc
  uint32_t security;
  uint8_t channel;
  uint8_t band;            // 0 5 GHz, otherwise 2.4 GHz
  uint8_t reserved[5];
};
#pragma pack(pop)
static_assert(sizeof(WifiScanResult) == 57);

struct WifiScanParams {
  const uint8_t* ssid;  // nullptr: any SSID
  uint8_t ssid_len;
  const uint8_t* bssid;  // nullptr: any BSSID
  const uint8_t* channels;  // nullptr or count 0: all channels
  uint8_t channel_count;
  uint16_t probes_per_channel;
  uint16_t active_dwell_ms;
  uint16_t passive_dwell_ms;
  uint16_t home_dwell_ms;
};

// The driver writes each result into *slot and calls back with result set;
// the callback may move *slot to another slot for the next result. At the end
// it calls back once with result nullptr. Runs in the driver's thread.
using WifiScanCallback = void (*)(WifiScanResult** slot, WifiScanResult* result, void* user_data);
int32_t wifi_scan_start(const WifiScanParams& params, WifiScanCallback callback,
                        WifiScanResult* first_slot, void* user_data);

// ---- radio settings ------------------------------------------------------------------
int32_t wiced_wifi_set_tx_power(uint8_t dbm);  // 0..31
int32_t wifi_tx_power_get(uint8_t* dbm);
int32_t wifi_rssi_get(int32_t* rssi);  // dBm of the joined access point
int32_t wiced_wifi_enable_powersave();
int32_t wiced_wifi_enable_powersave_with_throughput(uint16_t return_to_sleep_ms);
int32_t wiced_wifi_disable_powersave();
int32_t wiced_network_suspend();
int32_t wiced_network_resume();

// ---- WPS enrollee -----------------------------------------------------------------
enum WifiWpsMode : uint8_t {
  WIFI_WPS_PUSH_BUTTON = 0,
  WIFI_WPS_PIN = 1,
};

struct WifiWpsDevice {
  uint16_t primary_category;
  uint16_t sub_category;
  const char* device_name;
  const char* manufacturer;
  const char* model_name;
  const char* model_number;
  const char* serial_number;
  uint16_t config_methods;
};

struct WifiWpsCredential {
  uint8_t ssid_len;
  uint8_t ssid[32];
  uint32_t security;
  uint8_t passphrase[64];
  uint16_t passphrase_len;
};

// Runs one enrollment and returns when the exchange has ended: 0 and the
// credentials on success, the nonzero WPS status otherwise.
int32_t wifi_wps_enrollee(WifiWpsMode mode, const WifiWpsDevice& device, const char* pin,
                          WifiWpsCredential* credentials, uint16_t credential_count);

// ---- DNS client and ping ------------------------------------------------------------
constexpr uint32_t WIFI_DNS_SERVER_MAX = 2;
int32_t wifi_dns_clear_servers();
int32_t wifi_dns_add_server(uint32_t server);  // at most 2
// Look a host name up through the module's DNS servers.
int32_t wifi_hostname_lookup(const char* hostname, uint32_t* address, uint32_t timeout_ms);
// One ICMP echo from the interface; elapsed_ms is the round-trip time.
int32_t wifi_ping(WifiInterface interface, uint32_t address, uint32_t timeout_ms,
                  uint32_t* elapsed_ms);
