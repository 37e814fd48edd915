// The microcontroller board: GPIO, independent watchdog, system reset, MCU
// power saving, interrupt masking and the boot loader's entries.
#pragma once

#include <cstdint>

constexpr uint32_t BOARD_GPIO_COUNT = 32;

// Platform GPIO configurations (the values of the user GPIO settings).
enum BoardGpioConfig : uint32_t {
  BOARD_GPIO_INPUT_PULL_UP = 0,
  BOARD_GPIO_INPUT_PULL_DOWN = 1,
  BOARD_GPIO_INPUT_HIGH_IMPEDANCE = 2,
  BOARD_GPIO_OUTPUT_PUSH_PULL = 3,
  BOARD_GPIO_OUTPUT_OPEN_DRAIN_NO_PULL = 4,
  BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP = 5,
};

// Fixed pin assignments (platform GPIO indices).
constexpr uint32_t BOARD_GPIO_BUTTON = 2;
constexpr uint32_t BOARD_GPIO_SPI_DROP = 9;
constexpr uint32_t BOARD_GPIO_LINK_LED = 11;
constexpr uint32_t BOARD_GPIO_DATA_LED = 12;
constexpr uint32_t BOARD_GPIO_SPI_READY = 13;

int32_t board_gpio_init(uint32_t index, uint32_t config);
void board_gpio_output_high(uint32_t index);
void board_gpio_output_low(uint32_t index);
bool board_gpio_input_get(uint32_t index);  // true = high

// Independent hardware watchdog: must be refreshed within its period
// (prescaler 256, reload 3680 on the 32 kHz oscillator: about 29.4 s).
constexpr uint32_t BOARD_WATCHDOG_PERIOD_MS = 29440;
void board_watchdog_refresh();

// True when the last reset came from the hardware watchdog. Reading the
// cause clears the reset flags, so a second call returns false.
bool board_reset_was_watchdog();

// Request a system reset and wait for it.
[[noreturn]] void board_system_reset();

// MCU deep-sleep power saving on or off.
void board_mcu_powersave(bool on);

// Mask and unmask the interrupts that share state with threads (the serial
// receive and SPI interrupts). Nestable.
void board_irq_lock();
void board_irq_unlock();
