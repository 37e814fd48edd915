// The boot loader's firmware-update mode on the board: the firmware has
// handed over and stopped; the board names the update network, takes no
// serial or SPI input for the firmware, and starts the firmware again when
// told to or after the update time (--update-ms).
#include <cstdio>

#include "platform/host/board/board_supervisor.h"
#include "platform/host/host_log.h"
#include "platform/host/kernel/host_clock.h"

void Board::enter_update_mode() {
  const uint8_t* mac = registers_->update_mac;
  char network[32];
  snprintf(network, sizeof network, "TARKO_OTA_%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  update_network_ = network;
  update_mode_ = true;
  update_until_ms_ = host_monotonic_ms() + options_.update_ms;
  host_log("boot loader: firmware update mode, network %s; the firmware starts again in %u ms or on 'update leave'",
           network, options_.update_ms);
}

void Board::check_update_mode(uint64_t now) {
  if (!update_mode_ || now < update_until_ms_) return;
  host_log("boot loader: update time over, starting the firmware");
  start_firmware(ResetCause::BOOT_LOADER);
}

bool Board::leave_update_mode() {
  if (!update_mode_) return false;
  host_log("boot loader: leaving update mode, starting the firmware");
  start_firmware(ResetCause::BOOT_LOADER);
  return true;
}

uint64_t Board::update_remaining_ms() const {
  if (!update_mode_) return 0;
  const uint64_t now = host_monotonic_ms();
  return update_until_ms_ > now ? update_until_ms_ - now : 0;
}
