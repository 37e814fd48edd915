// Names the commands use for the SDK's security values.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

// Value of a name; WIFI_SECURITY_UNKNOWN for a text that is no name.
uint32_t security_value_from_name(const char* name);
// Name of a value; "" for a value without a name.
const char* security_name_from_value(uint32_t value);
