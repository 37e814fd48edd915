// Start-up hooks of the firmware process's platform layer (host side only).
#pragma once

#include <cstdint>

// Exit status of the firmware process that asks the board for a system reset.
constexpr int FIRMWARE_EXIT_SYSTEM_RESET = 77;
// Exit status of the firmware process that hands over to the boot loader's
// firmware-update mode.
constexpr int FIRMWARE_EXIT_UPDATE_MODE = 78;
// How long a reset lets the network stack's last data leave first.
constexpr uint32_t RESET_FLUSH_MS = 500;
// Descriptors the board hands to the firmware process.
constexpr int FIRMWARE_UART_FD = 3;       // socket carrying the UART bytes
constexpr int FIRMWARE_REGISTERS_FD = 4;  // memfd of the board registers
constexpr int FIRMWARE_SPI_FD = 5;        // socket carrying the SPI exchanges
constexpr int FIRMWARE_RTS_FD = 6;        // eventfd the firmware counts up when it lowers RTS
constexpr int FIRMWARE_FRAMES_FD = 7;     // socket carrying the module's Ethernet frames (one per message)

// Runs the firmware process (the hidden --firmware-child mode). Never returns.
[[noreturn]] void firmware_main();

// Platform pieces the firmware start-up wires together.
void uart_host_attach(int fd);
void spi_host_attach(int fd);
// A GPIO output changed: reports the SPI link's lines to the board.
void spi_host_line_changed(uint32_t index);
bool dct_host_open(const char* path);
// The board reads the flash file as the next firmware will: the MAC stored
// in the Wi-Fi configuration section, false when the file has no such bytes.
bool dct_host_stored_mac(const char* path, uint8_t mac[6]);
// Starts a detached thread that plays a peripheral (the UART's DMA, the SPI
// slave); it runs outside the kernel port, as hardware does.
void host_start_peripheral_thread(void* (*body)(void*));
