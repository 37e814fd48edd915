// Status codes of command results and notifications, and their printer.
#pragma once

#include <cstdint>

enum StatusCode : uint32_t {
  ST_OK = 0,
  ST_ERROR = 1,
  ST_INVALID_INPUT = 2,
  ST_INVALID_SCID = 3,
  ST_WIFI_STATUS = 4,
  ST_MODE_STATUS = 5,
  ST_CONNECT = 6,
  ST_DISCONNECT = 7,
  ST_LINK_UP = 8,
  ST_LINK_DOWN = 9,
  ST_RESET = 10,
  ST_TCP_SEND_ERROR = 11,
};

// Print the text of code (scid fills "%x") and apply the data-path side
// effects of INVALID_SCID, DISCONNECT and LINK_UP.
void QVS2w_StatusNotify(uint32_t code, uint32_t scid);

// IPv4 address and gateway of an interface (0 station, 1 access point), most
// significant byte first; 0 when the interface is not up. Supplied by the
// Wi-Fi link layer.
void QVLink_InterfaceAddresses(uint32_t interface, uint32_t* ip, uint32_t* gateway);
