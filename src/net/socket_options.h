// Socket options: the run-time TCP send limits and the test commands.
#pragma once

#include <atomic>
#include <cstdint>

// TCP send time-out of the socket layer in ms, taken from the profile at
// start-up and changed by AT+FSOCK option 1.
extern std::atomic<uint32_t> g_tcp_send_timeout_ms;

// Hands the TCP send time-out of the profile (option 1) to the network
// stack; the packet-allocation limit stays unlimited until AT+FSOCK sets
// option 2.
void QVNetwork_ApplyTcpTimeouts();

// The 100-byte test pattern: 98 digits cycling 1..9, 0, then CR LF.
constexpr uint32_t TEST_PATTERN_SIZE = 100;
void QVNetwork_FillTestPattern(uint8_t* out);

// AT+SOPT1 code 62: the UART and TCP throughput tests, by value.
void QVNetwork_RunTest(uint32_t value, uint32_t hex1);
