// The boot loader's firmware-update entry: the firmware hands over by ending
// its process with the update status; the board then plays the boot loader
// (see Board::enter_update_mode).
#include <unistd.h>

#include "platform/bootloader.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/host_log.h"
#include "platform/host/net/stack_netif.h"
#include "platform/wifi.h"

void bootloader_enter_update_mode() {
  // The update network is named after the station MAC the firmware uses.
  wifi_mac_get(board_registers().update_mac);
  host_log("firmware hands over to the boot loader's update mode");
  net_stack_flush(RESET_FLUSH_MS);
  _exit(FIRMWARE_EXIT_UPDATE_MODE);
}
