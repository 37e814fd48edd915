// Test control of the fake HTTP server and DNS responder. A started server
// "runs" until a stop: http_server_wait blocks until then (or returns at
// once when the test says so).
#pragma once

#include <cstdint>
#include <string>

#include "platform/http.h"

void fake_http_server_reset();

void fake_http_server_set_start_result(int32_t result);
void fake_http_server_set_stop_result(int32_t result);
// When on, http_server_wait returns at once instead of waiting for a stop.
void fake_http_server_set_wait_returns(bool on);

struct FakeHttpServerCalls {
  uint32_t starts;
  uint32_t stops;
  uint32_t waits;
  uint16_t port;
  WifiInterface interface;
  const HttpResource* table;
  uint32_t dns_starts;
  uint32_t dns_stops;
  WifiInterface dns_interface;
  std::string dns_host_name;
};
FakeHttpServerCalls fake_http_server_calls();
// True while a started server has not been stopped.
bool fake_http_server_serving();
// Wait (real time, at most timeout_ms) until a server serves; false on time-out.
bool fake_http_server_wait_serving(uint32_t timeout_ms);
