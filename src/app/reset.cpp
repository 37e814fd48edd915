// Orderly restart and AT+MRESET.
#include "app/app.h"
#include "at/cmd_table.h"
#include "at/status.h"
#include "net/socket_channels.h"
#include "platform/board.h"
#include "platform/rtos.h"
#include "wifi/wifi_link.h"

namespace {
constexpr uint32_t RESET_SETTLE_MS = 500;
}  // namespace

// The operations under AT+SMGMT=ALL and AT+WLEAVE: every channel closed,
// then the network left.
void QVApp_Reset() {
  QVNetwork_CloseAllSCList();
  QVLink_Leave();
  rtos_delay_ms(RESET_SETTLE_MS);
  board_system_reset();
}

StatusCode QVCmd_MRESET(char*, const char*, uint32_t) {
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}
