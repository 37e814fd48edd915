// Frame counters of the module's interfaces, kept by the board and shown by
// the control command "netstat".
#pragma once

#include <cstdint>
#include <string>

// Why a frame was not delivered.
enum FrameDrop : uint8_t {
  DROP_MALFORMED = 0,  // a header that does not hold together
  DROP_ETHERTYPE,      // neither IPv4 nor ARP
  DROP_DOWN,           // the interface is not up (or its link is lost)
  DROP_LOSS,           // the link's loss (and a weak signal's)
  DROP_QUEUE,          // the link's queue was full (rate limit)
  DROP_BUSY,           // the module did not take it (its receive queue was full)
  DROP_FAULT,          // a "drop N" fault
  DROP_UNROUTED,       // broadcast or multicast beyond the AP's own services, or no uplink
  DROP_CAUSES
};

const char* frame_drop_name(FrameDrop cause);

struct FrameCounters {
  uint64_t sent = 0;      // frames the module sent that the board took
  uint64_t received = 0;  // frames handed to the module
  uint64_t arp = 0;       // ARP frames the module sent
  uint64_t dhcp = 0;      // DHCP messages the module sent
  uint64_t dns = 0;       // DNS queries the module sent (to port 53)
  uint64_t dropped[DROP_CAUSES] = {};
  uint64_t dropped_total() const;
};

// " sta=up sta.sent=N sta.received=N sta.arp=N ... sta.dropped=N sta.loss=N ..."
std::string frame_counters_text(const char* name, bool up, const FrameCounters& counters);
