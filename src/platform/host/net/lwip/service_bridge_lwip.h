// The SDK's own TCP services (the HTTP server) on lwIP: a listening lwIP pcb
// on the module's port, and for each client a local stream socket (a Unix
// socket pair through the service's local listener) that the stack thread
// joins to the client's TCP connection. The service accepts, reads, writes,
// shuts down and closes these sockets as it would host sockets; data the
// service does not read stays unacknowledged in lwIP, so the window closes.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "platform/wifi.h"

// A listening socket for the module's port; -1 on failure.
int lwip_bridge_listen(WifiInterface interface, uint16_t port, int backlog);
void lwip_bridge_close_listener(int fd);

// No data waits between the services' sockets and lwIP (stack lock held).
bool lwip_bridge_idle();

// The stack thread's share (stack lock held): the descriptors to poll, and
// what to do with their events.
size_t lwip_bridge_poll_set(pollfd* fds, size_t max);
void lwip_bridge_poll_done(const pollfd* fds, size_t count);
