// Data-mode input: the bytes the main loop reads in data mode go into the
// transmit buffer, sent when full or after a pause (the flush timer), and
// "+++" with a pause (the escape timer) returns to command mode.
#pragma once

#include <cstdint>

#include "platform/rtos.h"

// A data-mode flush sends at most this many bytes.
constexpr uint32_t TX_FLUSH_SIZE = 1461;
constexpr uint32_t NAGLE_TIME_DEFAULT_MS = 100;
constexpr uint32_t AUTOESC_TIME_DEFAULT_MS = 1000;

extern RtosTimedEvent* g_nagle_timer;
extern RtosTimedEvent* g_autoesc_timer;

// Registers both timers on the networking worker with the given periods and
// stops them at once; a repeat call keeps the registered timers.
void QVS2w_RegisterTimers(uint32_t nagle_ms, uint32_t autoesc_ms);

// A byte received in data mode (transmit buffer and "+++" escape).
void QVS2w_DataModeInput(uint8_t byte);
// Bytes received in data mode, handled exactly as QVS2w_DataModeInput would
// handle them one by one, with the transmit lock held across the bytes that
// go straight to the buffer. Stops when data mode ends; returns the number
// of bytes taken (the rest belong to command mode). taken_hook, when given,
// learns of the bytes taken as they are taken, before a full buffer is
// sent, so that the caller can free their place in the receive ring while
// the block goes out.
uint32_t QVS2w_DataModeInputRun(const uint8_t* bytes, uint32_t count, void (*taken_hook)(uint32_t));

// One data-mode byte into the buffer; a full buffer (1461 bytes) is sent.
void QVS2w_DataCharProcess(uint8_t byte);

// Timed-event handlers on the networking worker.
int32_t QVS2w_NagleTimerHandler(void* arg);
int32_t QVS2w_AutoEscTimerHandler(void* arg);
