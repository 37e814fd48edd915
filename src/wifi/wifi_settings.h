// Helpers shared by the Wi-Fi settings commands and the association.
#pragma once

#include <cstdint>

#include "at/status.h"

// Station (0) or access-point (1) security and key, validated and stored
// exactly as AT+WSEC stores them. 0xFFFFFFFF is the undetermined type;
// key_text nullptr means no key.
StatusCode wifi_apply_security(uint8_t mode, uint32_t security, const char* key_text);

// Hands the profile's two DNS servers to the SDK's DNS client, server 1 first.
void wifi_apply_dns_servers();
