// Orderly restart and AT+MRESET.
#include "app/app.h"
#include "at/cmd_table.h"
#include "at/status.h"
#include "platform/board.h"
#include "platform/rtos.h"

namespace {
constexpr uint32_t RESET_SETTLE_MS = 500;
}  // namespace

void QVApp_Reset() {
  char all[] = "ALL";
  QVCmd_SMGMT(all, "+SMGMT=", 7);
  char none[] = "";
  QVCmd_WLEAVE(none, "+WLEAVE", 7);
  rtos_delay_ms(RESET_SETTLE_MS);
  board_system_reset();
}

StatusCode QVCmd_MRESET(char*, const char*, uint32_t) {
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}
