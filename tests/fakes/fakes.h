// All fakes of the seam, and one call that returns them to their start state.
#pragma once

#include "fakes/fake_board.h"
#include "fakes/fake_bootloader.h"
#include "fakes/fake_dct.h"
#include "fakes/fake_net.h"
#include "fakes/fake_rtos.h"
#include "fakes/fake_spi.h"
#include "fakes/fake_uart.h"
#include "fakes/fake_wifi.h"

inline void fake_reset_all() {
  fake_board_reset();
  fake_bootloader_reset();
  fake_dct_reset();
  fake_net_reset();
  fake_rtos_reset();
  fake_spi_reset();
  fake_uart_reset();
  fake_wifi_reset();
}
