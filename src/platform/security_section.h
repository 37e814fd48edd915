// Layout of the DCT security section: the TLS private key text, then the
// certificate text, then 16 bytes the firmware leaves alone. Texts are
// zero-terminated within their area; an erased area holds 0xFF bytes.
#pragma once

#include <cstdint>

#include "platform/dct.h"

constexpr uint32_t SECURITY_KEY_OFFSET = 0;
constexpr uint32_t SECURITY_KEY_AREA_SIZE = 2048;
constexpr uint32_t SECURITY_CERT_OFFSET = 2048;
constexpr uint32_t SECURITY_CERT_AREA_SIZE = 4096;

static_assert(SECURITY_CERT_OFFSET + SECURITY_CERT_AREA_SIZE + 16 == DCT_SECURITY_SECTION_SIZE);
