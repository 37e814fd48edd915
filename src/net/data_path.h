// Data-path state shared by the main loop, the status printer and the
// socket service.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint8_t SCID_NONE = 0xFF;

extern std::atomic<uint8_t> g_data_mode;      // 0 command mode, 1 data mode
extern std::atomic<uint8_t> g_cur_scid;       // current data channel, SCID_NONE when none
extern std::atomic<uint8_t> g_dmode_channel;  // 1 while a data-mode service is set up
extern std::atomic<uint32_t> g_tx_len;        // bytes held in the transmit buffer

// Back to command mode, under the transmit lock so that no writer of the
// transmit buffer sees data mode end halfway; with discard the bytes held
// in the buffer are dropped. Switches the data LED off.
void QVS2w_EndDataMode(bool discard);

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
