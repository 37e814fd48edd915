// The two status LEDs: lit while their pin is driven low.
#include "app/app.h"
#include "platform/board.h"
#include "platform/rtos.h"

namespace {

// The which argument: 0 drives both LEDs, 1 only the link LED, 2 only the data LED; any other
// value drives neither.
constexpr uint32_t LED_BOTH = 0;
constexpr uint32_t LED_LINK = 1;
constexpr uint32_t LED_DATA = 2;

bool drives_link(uint32_t which) { return which == LED_BOTH || which == LED_LINK; }
bool drives_data(uint32_t which) { return which == LED_BOTH || which == LED_DATA; }

void set_leds(uint32_t which, bool lit) {
  if (drives_link(which)) {
    lit ? board_gpio_output_low(BOARD_GPIO_LINK_LED) : board_gpio_output_high(BOARD_GPIO_LINK_LED);
  }
  if (drives_data(which)) {
    lit ? board_gpio_output_low(BOARD_GPIO_DATA_LED) : board_gpio_output_high(BOARD_GPIO_DATA_LED);
  }
}

}  // namespace

// Lit for on_ms, then dark for the low byte of off_ms, count times; QVApp_Main's (0, 1, 3, 5, 50,
// 0) flashes both three times, 5 ms on and 50 ms off, then leaves them dark.
void QVApp_LedControl(uint32_t which, uint32_t init, uint32_t count, uint32_t on_ms,
                      uint32_t off_ms, uint32_t final_on) {
  if (init == 1) {
    board_gpio_init(BOARD_GPIO_LINK_LED, BOARD_GPIO_OUTPUT_PUSH_PULL);
    board_gpio_init(BOARD_GPIO_DATA_LED, BOARD_GPIO_OUTPUT_PUSH_PULL);
    board_gpio_output_high(BOARD_GPIO_LINK_LED);
    board_gpio_output_high(BOARD_GPIO_DATA_LED);
  }
  // The dark time is an 8-bit value: 256 ms and above wrap.
  const uint32_t dark_ms = off_ms & 0xFFu;
  // A count of 0 skips the blinking, and only the final state is set.
  for (uint32_t i = 0; i < count; ++i) {
    set_leds(which, true);
    rtos_delay_ms(on_ms);
    set_leds(which, false);
    rtos_delay_ms(dark_ms);
  }
  // Only the low byte of final_on counts: 256 leaves the LEDs dark.
  set_leds(which, static_cast<uint8_t>(final_on) != 0);
}

// Does not configure the pin, so the LEDs must have been initialised already.
void QVApp_DataLedOff() { board_gpio_output_high(BOARD_GPIO_DATA_LED); }
