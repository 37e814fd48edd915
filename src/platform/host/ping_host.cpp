// ICMP echo of the virtual board's network stack.
#include "platform/wifi.h"

int32_t wifi_ping(WifiInterface, uint32_t, uint32_t, uint32_t*) { return WIFI_NOT_UP; }
