// The built-in radio world, used when no --world file is given. The factory
// profile joins "TarkoAP" out of the box; the other networks show the other
// securities, a 5 GHz band, an ad hoc network sharing an SSID and a WPS
// registrar.
#include "build_settings.h"
#include "platform/host/radio/world.h"

namespace {

// The text is three adjacent literals, so TARKO_FACTORY_STA_PASSPHRASE must expand to a string
// literal; it lands between the quotes of the first access point's passphrase. The two "Workshop"
// entries share an SSID and channel but differ in BSSID, type and security, so only the BSSID
// tells them apart. The ad hoc entries carry no [ap.network] table, and only "Tarko5G" has an
// [ap.wps] registrar, with both push button and PIN.
const char* const DEFAULT_WORLD = R"(# tarko310-sim built-in radio world
[radio]
join_ms = 200
dhcp_ms = 100
rejoin_interval_ms = 1000
scan_channel_ms = 10
wps_walk_time_ms = 10000

[[ap]]
ssid = "TarkoAP"
bssid = "02:54:41:00:00:01"
channel = 6
security = "WPA2"
passphrase = ")" TARKO_FACTORY_STA_PASSPHRASE R"("
rssi = -45
max_data_rate = 72200
[ap.network]
dhcp_range = ["127.10.1.1", "127.10.254.254"]
netmask = "255.255.0.0"
gateway = "127.10.0.1"
dns = ["127.10.0.1"]

[[ap]]
ssid = "OpenCafe"
bssid = "02:54:41:00:00:02"
channel = 1
security = "OPEN"
rssi = -60
max_data_rate = 54000
[ap.network]
dhcp_range = ["127.11.1.1", "127.11.254.254"]
netmask = "255.255.0.0"
gateway = "127.11.0.1"
dns = ["127.11.0.1"]

[[ap]]
ssid = "OldWep"
bssid = "02:54:41:00:00:03"
channel = 11
security = "WEP"
key = "tarko"
rssi = -70
max_data_rate = 11000
[ap.network]
dhcp_range = ["127.12.1.1", "127.12.254.254"]
netmask = "255.255.0.0"
gateway = "127.12.0.1"
dns = ["127.12.0.1"]

[[ap]]
ssid = "Tarko5G"
bssid = "02:54:41:00:00:04"
channel = 36
band = "5"
security = "WPA2AES"
passphrase = "fivegigahertz"
rssi = -55
max_data_rate = 150000
[ap.wps]
push_button = true
pin = "12345670"
[ap.network]
dhcp_range = ["127.13.1.1", "127.13.254.254"]
netmask = "255.255.0.0"
gateway = "127.13.0.1"
dns = ["127.13.0.1"]

[[ap]]
ssid = "LegacyTkip"
bssid = "02:54:41:00:00:05"
channel = 3
security = "WPA2TKIP"
passphrase = "tkiponly"
rssi = -65
max_data_rate = 54000
[ap.network]
dhcp_range = ["127.14.1.1", "127.14.254.254"]
netmask = "255.255.0.0"
gateway = "127.14.0.1"
dns = ["127.14.0.1"]

[[ap]]
ssid = "Workshop"
bssid = "02:54:41:00:00:06"
channel = 9
security = "WPA"
passphrase = "workshop"
rssi = -68
max_data_rate = 54000
[ap.network]
dhcp_range = ["127.15.1.1", "127.15.254.254"]
netmask = "255.255.0.0"
gateway = "127.15.0.1"
dns = ["127.15.0.1"]

[[ap]]
ssid = "Workshop"
bssid = "02:54:41:00:00:07"
channel = 9
type = "adhoc"
security = "OPEN"
rssi = -72
max_data_rate = 11000

[[ap]]
ssid = "PeerLink"
bssid = "02:54:41:00:00:08"
channel = 13
type = "adhoc"
security = "WPA2AES"
passphrase = "peerlink"
rssi = -80
max_data_rate = 54000
)";

}  // namespace

// Built from the literal once, on the first call, as a function-local static; every later call
// returns a reference to that same string, which stays valid until the program ends.
const std::string& world_default_text() {
  static const std::string text = DEFAULT_WORLD;
  return text;
}
