// Data mode: whether the serial link's bytes go to the command reader or to a
// socket channel, and the state that goes with it. This module owns the
// state; the socket threads, the status printer, the link handling, the
// escape timer and the commands change it only through the operations
// below. Two counts are also moved where they are used: the transmit count
// by the transmit buffer's writers (data-mode input, the channel send,
// AT+SSEND), the escape count by the data-mode input.
//
// Lock rule. Every variable here is an atomic, so reading one never takes a
// lock. The transmit lock (QVS2w_LockTx) is held wherever the transmit
// buffer or its count g_tx_len changes and wherever data mode ends, so that
// a holder of the lock sees neither data mode end nor the buffer change
// under it. Everything else is a single atomic store made without the lock:
// entering data mode, setting up and ending the data-mode service, and
// clearing the current channel of a disconnected data-mode service. The
// escape count is raised only by the main loop and emptied by one exchange,
// by whichever of the main loop and the escape timer takes the held "+".
// The lock is recursive: leaving from inside a locked send is allowed.
#pragma once

#include <atomic>
#include <cstdint>

// Values of g_data_mode; any other value makes the main loop drop its input.
constexpr uint8_t DATA_MODE_COMMAND = 0;
constexpr uint8_t DATA_MODE_DATA = 1;

constexpr uint8_t SCID_NONE = 0xFF;

extern std::atomic<uint8_t> g_data_mode;      // DATA_MODE_COMMAND or DATA_MODE_DATA
extern std::atomic<uint8_t> g_cur_scid;       // current data channel, SCID_NONE when none
extern std::atomic<uint8_t> g_dmode_channel;  // 1 while a data-mode service is set up
extern std::atomic<uint32_t> g_tx_len;        // bytes held in the transmit buffer
extern std::atomic<uint8_t> g_esc_count;      // "+" characters held back, 0 to 3

// Why data mode ends; the reason decides what else is reset.
enum DataModeLeave : uint8_t {
  DATA_LEAVE_ESCAPE,        // "+++" and a pause: buffered bytes are still sent
  DATA_LEAVE_CHANNEL_GONE,  // "[ERROR: INVALID SCID]" printed: buffered bytes dropped
  DATA_LEAVE_DISCONNECT,    // a disconnect with no data-mode service: bytes dropped
  DATA_LEAVE_LINK_LOSS,     // bytes dropped, and no current channel or service
};

// The transmit lock of the rule above.
void QVS2w_InitTxLock();
void QVS2w_LockTx();
void QVS2w_UnlockTx();

bool QVS2w_InDataMode();
// True while a channel opened with data mode exists.
bool QVS2w_DataServiceOpen();

// Data mode on: no "+" held, data-mode LED lit.
void QVS2w_EnterDataMode();
// Back to command mode under the transmit lock; data-mode LED off.
void QVS2w_LeaveDataMode(DataModeLeave reason);

// A channel opened with data mode becomes the current channel; with enter
// the link goes into data mode too.
void QVS2w_StartDataService(uint8_t scid, bool enter);
// The data-mode channel is gone: no service, data-mode LED off. Data mode
// itself ends when the disconnect is printed.
void QVS2w_EndDataService();
// A disconnect of the data-mode service's current channel leaves no current
// channel (the service itself may listen again).
void QVS2w_ForgetDisconnectedChannel(uint32_t scid);
// The channel AT+SSEND and data mode send to; the caller holds the lock.
void QVS2w_SelectChannel(uint8_t scid);
