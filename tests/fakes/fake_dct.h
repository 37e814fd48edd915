// Test control of the fake flash configuration table: three in-memory
// sections, erased (0xFF) after a reset.
#pragma once

#include <cstdint>

#include "platform/dct.h"

void fake_dct_reset();  // all sections 0xFF, no forced failure, counters 0
uint8_t* fake_dct_section(DctSection section);  // writable contents
void fake_dct_fail_writes(bool fail);           // writes return 1 and change nothing
uint32_t fake_dct_write_count(DctSection section);
bool fake_dct_uart_was_enabled();  // the fake UART's enable bit at the last write
