// The WPA pre-shared key of a passphrase: PBKDF2-HMAC-SHA1 over the SSID,
// 4096 rounds, 32 bytes. The driver needs it to compare a passphrase with a
// key given as 64 hex digits.
#pragma once

#include <cstddef>
#include <cstdint>

void wpa_psk_from_passphrase(const char* passphrase, size_t passphrase_len, const uint8_t* ssid, size_t ssid_len,
                             uint8_t psk[32]);
// 64 hex digits to 32 bytes; false when the text is no such key.
bool wpa_psk_from_hex(const char* text, size_t length, uint8_t psk[32]);
