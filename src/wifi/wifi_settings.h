// Helpers shared by the Wi-Fi settings commands and the association.
#pragma once

#include <cstdint>

#include "at/status.h"

// The 32-bit value (first number in the most significant byte) of a dotted
// address text of at most 15 characters; 0 when the text is no address.
uint32_t ip_text_value(const char* text);

// The four numbers of an address, most significant first, as printed with
// "%u.%u.%u.%u".
struct Ipv4Octets {
  unsigned octet[4];
};
Ipv4Octets ipv4_octets(uint32_t address);

// Station (0) or access-point (1) security and key, validated and stored
// exactly as AT+WSEC stores them. 0xFFFFFFFF is the undetermined type;
// key_text nullptr means no key.
StatusCode wifi_apply_security(uint8_t mode, uint32_t security, const char* key_text);

// Hands the profile's two DNS servers to the SDK's DNS client, server 1 first.
void wifi_apply_dns_servers();
