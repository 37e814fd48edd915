// Application start-up, main loop, LEDs and reset.
#pragma once

#include <cstdint>

// Entry of the application thread that the SDK creates (priority 7, stack
// 6144): starts the system monitor thread, then runs QVApp_Start.
void application_start();

[[noreturn]] void QVApp_Start();
[[noreturn]] void QVApp_Main();
[[noreturn]] void QVApp_MainLoop();
// Routes input bytes waiting in one piece (bytes, count >= 1) as the main
// loop would one at a time: echo in command mode, then the command line
// reader or the data path by g_data_mode. Consumes the bytes it took, at
// least one, and always before a command line runs, so a command that reads
// further input finds it in the ring.
void QVApp_HandleInput(const uint8_t* bytes, uint32_t count);
int32_t QVPlatform_Init();  // called first by the SDK start-up
void QVApp_AutoStart();
void QVApp_ClearConfiguredFlag();
void QVApp_GpioInit();
void QVApp_LedControl(uint32_t which, uint32_t init, uint32_t count, uint32_t on_ms,
                      uint32_t off_ms, uint32_t final_on);
void QVApp_DataLedOff();
[[noreturn]] void QVApp_Reset();
