// The send path: the transmit buffer, sending a block on a channel, and data
// mode with its flush (nagle) timer and its "+++" escape timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "at/status.h"
#include "platform/rtos.h"

constexpr uint32_t TX_BUF_SIZE = 1500;
// A data-mode flush sends at most this many bytes.
constexpr uint32_t TX_FLUSH_SIZE = 1461;
constexpr uint32_t NAGLE_TIME_DEFAULT_MS = 100;
constexpr uint32_t AUTOESC_TIME_DEFAULT_MS = 1000;

extern uint8_t g_tx_buf[TX_BUF_SIZE];
extern std::atomic<uint8_t> g_esc_count;  // "+" characters held back, 0 to 3
extern RtosTimedEvent* g_nagle_timer;
extern RtosTimedEvent* g_autoesc_timer;

// g_tx_mutex: taken by every writer of the transmit buffer.
void QVS2w_InitTxLock();
void QVS2w_LockTx();
void QVS2w_UnlockTx();

// Registers both timers on the networking worker with the given periods and
// stops them at once; a repeat call keeps the registered timers.
void QVS2w_RegisterTimers(uint32_t nagle_ms, uint32_t autoesc_ms);

// Sends length bytes on a channel: ST_OK, ST_ERROR (UDP), ST_INVALID_SCID
// or ST_TCP_SEND_ERROR. A TCP server without a client drops them (ST_OK).
StatusCode QVNetwork_NetTx(uint8_t scid, const uint8_t* data, uint32_t length);

// Sends the buffer's g_tx_len bytes on g_cur_scid and empties it; ST_OK
// when it was empty. The caller holds the transmit lock.
StatusCode QVS2w_DataBufferTransmit();

// One data-mode byte into the buffer; a full buffer (1461 bytes) is sent.
void QVS2w_DataCharProcess(uint8_t byte);

// The queue task's flush: sends what the buffer holds and reports a failure.
void QVS2w_FlushBuffer();

// Timed-event handlers on the networking worker.
int32_t QVS2w_NagleTimerHandler(void* arg);
int32_t QVS2w_AutoEscTimerHandler(void* arg);

// Data mode on: g_data_mode 1, data-mode LED lit, no "+" held.
void QVS2w_EnterDataMode();
