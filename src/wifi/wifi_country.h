// Country codes that AT+WREG accepts, in the order they are searched.
#pragma once

#include <cstdint>

constexpr uint32_t COUNTRY_CODE_COUNT = 229;
extern const char* const g_country_codes[COUNTRY_CODE_COUNT];
