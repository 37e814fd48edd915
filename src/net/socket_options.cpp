// AT+FSOCK, AT+SMODE, AT+SOPT1 and AT+SOPT2: socket options, settings
// without a command of their own, and diagnostics.
//
// AT+SOPT1 does not offer code 31 (write a byte anywhere in memory) or code
// 44 (remove socket thread 0 without its clean-up): both act as codes
// without an action.
#include "net/socket_options.h"

#include <atomic>
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "net/socket_threads.h"
#include "platform/net.h"
#include "platform/wifi.h"
#include "profile/profile.h"
#include "util/dump.h"

// Handles the socket option commands. AT+FSOCK stores the TCP time-outs, a code 3 value and a
// Nagle time in the profile, and hands the time-outs to the network stack. AT+SMODE stores a
// value, AT+SOPT2 accepts anything and does nothing, and AT+SOPT1 dispatches numbered test and
// diagnostic codes. The two time-outs are also kept in atomics, so a change to one passes the
// other's current value to the stack with it; QVNetwork_ApplyTcpTimeouts resends both.
std::atomic<uint32_t> g_tcp_send_timeout_ms{5000};

namespace {

constexpr uint32_t TIMEOUT_MIN_MS = 2000;
constexpr uint32_t TIMEOUT_MAX_MS = 20000;
constexpr uint32_t NAGLE_MIN_MS = 10;
constexpr uint32_t AUTOESC_MIN_MS = 1;
constexpr uint32_t AUTOESC_MAX_MS = 10000;
// Socket threads run the receive path and the TLS set-up: below the
// default stack they are not known to be safe.
constexpr uint32_t SOCK_STACK_MIN_KB = SOCK_STACK_KB_DEFAULT;

// Packet-allocation limit of the network stack (0: none) since start-up.
std::atomic<uint32_t> s_packet_timeout_ms{0};

bool timeout_ok(uint32_t value) {
  // 0 is accepted alongside 2000 to 20000 ms: 1500 and 25000 fail, while 0 and 2000 pass.
  return value == 0 || (value >= TIMEOUT_MIN_MS && value <= TIMEOUT_MAX_MS);
}

void set_timeouts(uint32_t send_ms, uint32_t packet_ms) {
  g_tcp_send_timeout_ms.store(send_ms);
  s_packet_timeout_ms.store(packet_ms);
  // Both limits always go to the stack together, so changing one resends the stored value of the
  // other.
  net_tcp_set_send_timeouts(send_ms, packet_ms);
}

// Required decimal field.
bool decimal_field(char** cursor, uint32_t* value) {
  const char* token = next_token(cursor);
  return token != nullptr && parse_decimal(token, value) == 0;
}

// Optional hexadecimal field: 0 when absent or unreadable.
uint32_t hex_field(char** cursor) {
  const char* token = next_token(cursor);
  uint32_t value = 0;
  // A hex field that does not parse counts as 0, the same as an absent one, so a bad hex value
  // never fails the command.
  if (token == nullptr || parse_hex(token, &value) != 0) return 0;
  return value;
}

void bring_station_up(bool dhcp) {
  if (dhcp) {
    wiced_network_up(WIFI_STA_INTERFACE, WIFI_USE_DHCP_CLIENT, nullptr);
    return;
  }
  // 192.168.12.111, gateway 192.168.12.1, netmask 255.255.255.0
  const WifiIpSettings settings = {0xC0A80C6Fu, 0xC0A80C01u, 0xFFFFFF00u};
  wiced_network_up(WIFI_STA_INTERFACE, WIFI_USE_STATIC_IP, &settings);
}

void run_wps(uint32_t mode) {
  static const WifiWpsDevice WPS_DEVICE = {
      1, 7, "BCMUSI11", "Broadcom", "BCMUSI11", "2.0", "1408248", 0x228C,
  };
  WifiWpsCredential credential = {};
  wifi_wps_enrollee(static_cast<WifiWpsMode>(mode), WPS_DEVICE, "", &credential, 1);
  // The outcome is discarded; a passphrase it brought is not left behind.
  std::memset(&credential, 0, sizeof(credential));
}

void led_test(uint32_t which, uint32_t on) {
  // Only 0 and 1 switch the LED; any other value does nothing and the command still succeeds.
  if (on > 1) return;
  QVApp_LedControl(which, 0, 0, 0, 0, on);
}

StatusCode set_sock_stack(uint32_t value) {
  const uint16_t kb = static_cast<uint16_t>(value & 0xFFFFu);
  // Sizes below the default stack size are rejected and leave the current size unchanged.
  if (kb < SOCK_STACK_MIN_KB) return ST_INVALID_INPUT;
  g_sock_stack_kb.store(kb);
  return ST_OK;
}

}  // namespace

void QVNetwork_ApplyTcpTimeouts() {
  set_timeouts(g_tcp_send_timeout_ms.load(), s_packet_timeout_ms.load());
}

void QVNetwork_FillTestPattern(uint8_t* out) {
  // Byte 97 gets (98 mod 10), which is '8', so the digits end on 8 before CR LF. out must hold
  // TEST_PATTERN_SIZE bytes.
  for (uint32_t i = 0; i < TEST_PATTERN_SIZE - 2; ++i) out[i] = static_cast<uint8_t>('0' + (i + 1) % 10);
  out[TEST_PATTERN_SIZE - 2] = '\r';
  out[TEST_PATTERN_SIZE - 1] = '\n';
}

QV_HANDLER(FSOCK) {
  (void)name;
  (void)name_len;
  DeviceProfile& p = g_profile;
  if (is_query(args)) {
    QVConsole_Print("%d,%d,%d,%d\r\n", static_cast<int>(p.tcp_send_timeout_ms),
                    static_cast<int>(p.tcp_packet_timeout_ms), static_cast<int>(p.fsock_option3),
                    static_cast<int>(p.nagle_time_ms));
    return ST_OK;
  }
  char* cursor = args;
  uint32_t option = 0;
  uint32_t value = 0;
  // Both the option number and its value must be present as decimals.
  if (!decimal_field(&cursor, &option) || !decimal_field(&cursor, &value)) return ST_INVALID_INPUT;
  switch (option) {
    case 1:
      if (!timeout_ok(value)) return ST_INVALID_INPUT;
      p.tcp_send_timeout_ms = value;
      // The profile keeps the setting and the stack gets it at once. The packet limit sent with it
      // is the one last set by option 2, which is 0 until then.
      set_timeouts(value, s_packet_timeout_ms.load());
      return ST_OK;
    case 2:
      if (!timeout_ok(value)) return ST_INVALID_INPUT;
      p.tcp_packet_timeout_ms = value;
      set_timeouts(g_tcp_send_timeout_ms.load(), value);
      return ST_OK;
    case 3:
      // Option 3 is stored without a range check.
      p.fsock_option3 = value;
      return ST_OK;
    case 4:
      // Option 4 has a lower bound of 10 ms and no upper bound.
      if (value < NAGLE_MIN_MS) return ST_INVALID_INPUT;
      p.nagle_time_ms = value;
      return ST_OK;
    default:
      return ST_INVALID_INPUT;
  }
}

QV_HANDLER(SMODE) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* token = next_token(&cursor);
  if (token == nullptr) return ST_INVALID_INPUT;
  uint32_t value = 0;
  parse_decimal(token, &value);  // 0 when it does not parse
  // Only the low 16 bits are stored: 70000 becomes 4464.
  g_profile.smode_value = static_cast<uint16_t>(value & 0xFFFFu);
  return ST_OK;
}

QV_HANDLER(SOPT2) {
  (void)args;
  (void)name;
  (void)name_len;
  return ST_OK;
}

QV_HANDLER(SOPT1) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  uint32_t code = 0;
  uint32_t value = 0;
  // Code and value are required; the two hex fields after them are optional and default to 0.
  if (!decimal_field(&cursor, &code) || !decimal_field(&cursor, &value)) return ST_INVALID_INPUT;
  const uint32_t hex1 = hex_field(&cursor);
  const uint32_t hex2 = hex_field(&cursor);
  switch (code) {
    case 10:
      if (value < AUTOESC_MIN_MS || value > AUTOESC_MAX_MS) return ST_INVALID_INPUT;
      // Accepts 1 to 10000 ms.
      g_profile.autoesc_time_ms = static_cast<uint16_t>(value);
      return ST_OK;
    case 32:
      QVDump_Hex(hex1, static_cast<int32_t>(hex2));
      return ST_OK;
    case 33:
      QVDump_HexCompressed(hex1, hex2);
      return ST_OK;
    case 35:
      return set_sock_stack(value);
    case 41:
      bring_station_up(true);
      return ST_OK;
    case 42:
      bring_station_up(false);
      return ST_OK;
    case 43:
      wifi_network_down(WIFI_STA_INTERFACE);
      return ST_OK;
    case 45:
      // The LED number comes from value, and the on/off state comes from the first hex field.
      led_test(value, hex1);
      return ST_OK;
    case 61:
      run_wps(value);
      return ST_OK;
    case 62:
      // value selects the test; the first hex field is used only as the repeat count of the UART
      // transmit test.
      QVNetwork_RunTest(value, hex1);
      return ST_OK;
    // Any code not listed returns ST_OK with no action, so the host cannot tell an unsupported
    // code from one that ran.
    default:
      return ST_OK;
  }
}
