// Host sockets of the SDK's own services (HTTP server, DNS responder).
#pragma once

#include <cstdint>

#include "platform/host/net/netif_host.h"

// A non-blocking socket of type SOCK_STREAM (listening, with backlog) or
// SOCK_DGRAM bound to endpoint (port 0: any); bound_port receives the port.
// -1 on failure, with a line on standard error naming the service.
int service_socket_open(const char* service, int type, HostEndpoint endpoint, int backlog, uint16_t* bound_port);

// An eventfd that wakes a service's poll loop; signal it to stop the loop.
int service_wake_open();
void service_wake_signal(int wake_fd);
void service_wake_clear(int wake_fd);

void service_close(int& fd);
