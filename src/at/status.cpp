// The status printer: texts of the status codes and their data-path side
// effects.
#include "at/status.h"

#include "console/console.h"
#include "net/data_mode.h"
#include "profile/profile.h"

namespace {

// Indexed by the status code; "%x" takes the socket channel.
const char* const STATUS_TEXT[] = {
    "[OK]\r\n",
    "[ERROR]\r\n",
    "[ERROR: INVALID INPUT]\r\n",
    "[ERROR: INVALID SCID]\r\n",
    "[ERROR: WiFi Status]\r\n",
    "[ERROR: Mode Status]\r\n",
    "\r\n[CONNECT %x]\r\n",
    "\r\n[DISCONNECT %x]\r\n",
    "\r\n[Link-Up Event]\r\n",
    "\r\n[Link-Down Event]\r\n",
    "\r\n[Reset Event]\r\n",
    "\r\n[TCP Send Error]\r\n",
};
constexpr uint32_t STATUS_COUNT = sizeof(STATUS_TEXT) / sizeof(STATUS_TEXT[0]);
// The static_assert ties the text table to the enum, so a code added without its text, or a text
// without its code, stops the build.
static_assert(STATUS_COUNT == ST_TCP_SEND_ERROR + 1);

// The four bytes of an address, most significant first.
unsigned address_byte(uint32_t address, uint32_t index) {
  // Index 0 shifts by 24 to take the top byte and index 3 shifts by 0; for 0xC0A80001 the four
  // calls give 192, 168, 0 and 1.
  return static_cast<unsigned>((address >> (24 - 8 * index)) & 0xFF);
}

void print_link_addresses() {
  const uint8_t interface = QVProfile_WifiMode();
  // Only interfaces 0 and 1 have addresses to ask for; any other Wi-Fi mode value prints nothing.
  if (interface > 1) return;
  uint32_t ip = 0;
  uint32_t gateway = 0;
  QVLink_InterfaceAddresses(interface, &ip, &gateway);
  QVConsole_PrintStatus("  IP Addr    : %u.%u.%u.%u\r\n", address_byte(ip, 0), address_byte(ip, 1),
                        address_byte(ip, 2), address_byte(ip, 3));
  QVConsole_PrintStatus("  Gateway    : %u.%u.%u.%u\r\n", address_byte(gateway, 0),
                        address_byte(gateway, 1), address_byte(gateway, 2), address_byte(gateway, 3));
}

}  // namespace

void QVS2w_StatusNotify(uint32_t code, uint32_t scid) {
  // The disconnected channel is forgotten before anything is printed, so the current channel is
  // already cleared when data mode may be left at the end.
  if (code == ST_DISCONNECT) QVS2w_ForgetDisconnectedChannel(scid);
  // A code past the table is only logged, never used as an index.
  if (code >= STATUS_COUNT) {
    QVConsole_Log("QVS2w_StatusNotify error 100 : %d", static_cast<int>(code));
    return;
  }
  // Codes up to CONNECT print at status level 2; DISCONNECT and later print at level 1.
  // INVALID_SCID also ends data mode and drops the buffered bytes.
  if (code <= ST_CONNECT) {
    QVConsole_PrintStatus(STATUS_TEXT[code], scid);
    if (code == ST_INVALID_SCID) QVS2w_LeaveDataMode(DATA_LEAVE_CHANNEL_GONE);
    return;
  }
  QVConsole_Print(STATUS_TEXT[code], scid);
  if (code == ST_LINK_UP) print_link_addresses();
  // Data mode is left on a disconnect only when no data-mode service remains open.
  if (code == ST_DISCONNECT && !QVS2w_DataServiceOpen()) QVS2w_LeaveDataMode(DATA_LEAVE_DISCONNECT);
}
