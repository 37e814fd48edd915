// Host side of the configuration HTTP server: the parts tests reach
// without an interface of the radio world.
#pragma once

#include <cstdint>

#include "platform/host/net/netif_host.h"
#include "platform/http.h"

// Limits of the server (docs/web-server.md explains them).
constexpr uint32_t HTTP_RECEIVE_MAX = 1460;         // the first segment: one TCP MSS
constexpr uint32_t HTTP_PENDING_MAX = 16;           // accepted, waiting for their first segment
constexpr uint32_t HTTP_FIRST_SEGMENT_MS = 5000;    // a silent client is closed after this
constexpr uint32_t HTTP_SILENT_GRACE_MS = 500;      // or after this when its place is wanted
constexpr uint32_t HTTP_WRITE_STALL_MS = 3000;      // a client that reads nothing is dropped after this
constexpr uint32_t HTTP_RESPONSE_MAX_MS = 10000;    // and one that reads too slowly after this
constexpr uint32_t HTTP_CLOSING_MAX = 16;           // answered, draining before the close
constexpr uint32_t HTTP_LINGER_MS = 1000;           // how long an answered connection drains

// Starts the server on a host endpoint (port 0: any); bound_port receives
// the port. interface and module_port only label the listed service.
int32_t http_server_start_at(HttpServer* server, HostEndpoint endpoint, const HttpResource* table,
                             WifiInterface interface, uint16_t module_port, uint16_t* bound_port);
