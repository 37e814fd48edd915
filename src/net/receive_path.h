// The receive path: what a socket thread does with a received block.
#pragma once

#include <cstdint>

#include "platform/net.h"

// Writes one received block to the serial link: raw in data mode, framed by
// the receive header form of AT+SFORM in command mode. peer is the sender of
// a UDP client's datagram, or nullptr to show the channel's remote. The
// block leaves in one write.
void QVS2w_RecvDataOut(uint8_t scid, const uint8_t* data, uint32_t length, const NetIpAddress* peer,
                       uint16_t peer_port);

// Header built from the form for a block of length bytes; returns its
// length. text must hold RECV_HEADER_SIZE bytes.
constexpr uint32_t RECV_HEADER_SIZE = 256;
uint32_t QVS2w_FormatHeader(char* text, uint8_t scid, const NetIpAddress& peer, uint16_t peer_port,
                            uint32_t length);
// Trailer (Cls1, Cls2) after the data; returns its length (0 to 2).
uint32_t QVS2w_FormatTrailer(char* text);
