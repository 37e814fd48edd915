// State of the radio commands that the link layer resets.
#pragma once

#include <cstdint>

// Wi-Fi power save of AT+MWIFIPS (RAM only): mode 0 off, 1 power save,
// 2 power save with throughput; delay is the return-to-sleep time of mode 2.
extern uint32_t g_wifi_ps_mode;
extern uint32_t g_wifi_ps_delay;
