// The board's registers, in shared memory between the board process and the
// firmware process: what the firmware drives (GPIO outputs, RTS, UART enable,
// watchdog refreshes) and what the board drives (GPIO inputs, CTS, reset
// cause). Every field is a lock-free atomic, so both processes use it
// without locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/board.h"
#include "platform/host/radio/world.h"

// Reset-cause flags as the MCU's reset-status register holds them: they
// accumulate until the firmware reads and clears them.
enum BoardResetFlag : uint32_t {
  RESET_FLAG_POWER_ON = 1u << 0,
  RESET_FLAG_SOFTWARE = 1u << 1,
  RESET_FLAG_WATCHDOG = 1u << 2,
  RESET_FLAG_PIN = 1u << 3,
  RESET_FLAG_CRASH = 1u << 4,
};

// GPIO input level that no outside driver sets: the pin's pull decides.
constexpr uint8_t GPIO_INPUT_UNDRIVEN = 2;
// GPIO mode value of a pin that board_gpio_init has not configured.
constexpr uint8_t GPIO_MODE_UNSET = 0xFF;

constexpr uint32_t BOARD_FLASH_PATH_MAX = 4096;

// The SPI slave's set-up as the firmware made it (0: not set up).
enum BoardSpiMode : uint8_t {
  BOARD_SPI_SET_UP = 1u << 0,
  BOARD_SPI_CPOL = 1u << 1,       // clock idles high
  BOARD_SPI_CPHA = 1u << 2,       // data sampled on the second edge
  BOARD_SPI_MSB_FIRST = 1u << 3,
};

struct BoardRegisters {
  // Set by the board before each firmware start; read-only for the firmware.
  char flash_path[BOARD_FLASH_PATH_MAX];
  uint8_t chip_mac[6];
  bool ignore_rts;
  bool uart_pace;  // bytes cross the UART at its line rate
  bool raw_terminal;
  int32_t board_pid;

  std::atomic<uint8_t> gpio_mode[BOARD_GPIO_COUNT];    // BoardGpioConfig or GPIO_MODE_UNSET
  std::atomic<uint8_t> gpio_output[BOARD_GPIO_COUNT];  // level the firmware drives
  std::atomic<uint8_t> gpio_input[BOARD_GPIO_COUNT];   // 0, 1 or GPIO_INPUT_UNDRIVEN
  std::atomic<bool> rts_high;
  std::atomic<bool> rts_fall_wanted;  // the board waits for RTS to fall (FIRMWARE_RTS_FD)
  std::atomic<bool> cts_high;
  std::atomic<bool> uart_enabled;
  std::atomic<uint64_t> uart_line;  // the UART's frame as set (uart_frame_pack); 0 before any set-up
  // Set-ups of the UART since the start: the reset settings, then the
  // stored ones (the start-up's last; flash writes before it turn it off).
  std::atomic<uint32_t> uart_setups;
  std::atomic<bool> cpu_hogged;
  std::atomic<bool> mcu_powersave;
  std::atomic<uint64_t> watchdog_refresh_ms;  // CLOCK_MONOTONIC
  std::atomic<uint32_t> reset_flags;          // BoardResetFlag bits
  std::atomic<uint8_t> spi_mode;              // BoardSpiMode bits
  // Station MAC the firmware leaves for the boot loader's update mode.
  uint8_t update_mac[6];

  // The radio world and the module's state in it (world.h).
  WorldRegisters world;
};

static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint8_t>::is_always_lock_free);

// Board side: a fresh register block in a memfd; fd receives the descriptor.
BoardRegisters* board_registers_create(int* fd);
// Firmware side: map the block the board passed.
BoardRegisters* board_registers_attach(int fd);

// The firmware process's mapping (set once at start-up).
BoardRegisters& board_registers();
void board_registers_set(BoardRegisters* registers);

bool gpio_mode_is_output(uint8_t mode);
// The level the firmware reads on a pin (output level, outside driver, pull).
bool gpio_read_level(const BoardRegisters& registers, uint32_t index);
