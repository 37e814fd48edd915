// The channel send: a block of bytes out on a socket channel, and the
// transmit buffer that data mode and AT+SSEND fill.
#pragma once

#include <cstdint>

#include "at/status.h"

constexpr uint32_t TX_BUF_SIZE = 1500;

extern uint8_t g_tx_buf[TX_BUF_SIZE];

// Sends length bytes on a channel: ST_OK, ST_ERROR (UDP), ST_INVALID_SCID
// or ST_TCP_SEND_ERROR. A TCP server without a client drops them (ST_OK).
StatusCode QVNetwork_NetTx(uint8_t scid, const uint8_t* data, uint32_t length);

// Sends the buffer's g_tx_len bytes on g_cur_scid and empties it; ST_OK
// when it was empty. The caller holds the transmit lock.
StatusCode QVS2w_DataBufferTransmit();

// The queue task's flush: sends what the buffer holds and reports a failure.
void QVS2w_FlushBuffer();
