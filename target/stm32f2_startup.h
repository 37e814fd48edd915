// What every STM32F2 image does first on reset, before anything of its own:
// copy the initialised data from flash to RAM, clear the rest of the static
// data, then run the static constructors. The symbols come from
// stm32f2_sections.ld.
#pragma once

#include <cstdint>

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
}

inline void startup_init_ram() {
  const uint32_t* from = &_sidata;
  for (uint32_t* to = &_sdata; to < &_edata;) *to++ = *from++;
  for (uint32_t* to = &_sbss; to < &_ebss;) *to++ = 0;
}

inline void startup_run_constructors() {
  for (auto* init = __init_array_start; init < __init_array_end; ++init) (*init)();
}
