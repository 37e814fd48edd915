// Start-up hooks of the firmware process's platform layer (host side only).
#pragma once

#include <cstdint>

// Exit status of the firmware process that asks the board for a system reset.
constexpr int FIRMWARE_EXIT_SYSTEM_RESET = 77;
// Descriptors the board hands to the firmware process.
constexpr int FIRMWARE_UART_FD = 3;       // socket carrying the UART bytes
constexpr int FIRMWARE_REGISTERS_FD = 4;  // memfd of the board registers

// Runs the firmware process (the hidden --firmware-child mode). Never returns.
[[noreturn]] void firmware_main();

// Platform pieces the firmware start-up wires together.
void uart_host_attach(int fd);
bool dct_host_open(const char* path);
void rtos_host_start_workers();
