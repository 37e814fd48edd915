// The module address map: which module addresses a diagnostic memory read
// may resolve, and to what. Nothing outside these regions is readable.
//
//   region                          module address         size
//   DCT application section         0x08004000-0x0800421F   544
//   DCT Wi-Fi configuration section 0x08004400-0x0800473D   830
//   DCT security section, key area  0x08004800-0x08004FFF  2048  never readable
//   DCT security section, the rest  0x08005000-0x0800600F  4112  certificate area and tail
//   RAM device profile              0x20000000-0x2000021F   544
//
// The DCT sections sit in flash sector 1 (16 KB at 0x08004000) of the
// STM32F2 flash that starts at 0x08000000; the working profile is the first
// object of SRAM (0x20000000). A range resolves only when it lies wholly
// inside one region, so a read can neither run from one region into the
// next nor touch the private key.
//
// Secrets inside readable regions are masked: a diagnostic read shows every
// byte of the Wi-Fi keys (station and soft AP in both profiles; the five
// stored access points, the soft AP and the configuration AP of the Wi-Fi
// section) and of the web password as '*'.
#pragma once

#include <cstdint>

constexpr uint32_t MODULE_FLASH_BASE = 0x08000000;
constexpr uint32_t MODULE_SRAM_BASE = 0x20000000;

constexpr uint32_t MODULE_DCT_APP_ADDRESS = 0x08004000;
constexpr uint32_t MODULE_DCT_WIFI_CONFIG_ADDRESS = 0x08004400;
constexpr uint32_t MODULE_DCT_SECURITY_ADDRESS = 0x08004800;
constexpr uint32_t MODULE_RAM_PROFILE_ADDRESS = MODULE_SRAM_BASE;

constexpr uint8_t MEMORY_MASK_BYTE = '*';

// The bytes at module addresses address .. address + length - 1, read in
// place and unmasked, or nullptr when length is 0 or the range is not wholly
// inside one readable region. Anything shown to the host goes through
// QVMemory_Read instead.
const uint8_t* QVMemory_Resolve(uint32_t address, uint32_t length);

// Copies the range into out with its secret bytes masked; false (nothing
// copied) when it does not resolve.
bool QVMemory_Read(uint32_t address, uint32_t length, uint8_t* out);
