// Argument parsing helpers. Validating routines return 0 on success and 2
// (the value of ST_INVALID_INPUT) on failure.
#pragma once

#include <cstdint>

struct UartConfig;

char* next_token(char** cursor);
// A token that was given and is not empty.
bool token_present(const char* token);
// The argument text of a command's query form, "=?" with the "=" taken.
bool is_query(const char* args);
uint32_t parse_decimal(const char* text, uint32_t* out);
uint32_t parse_hex(const char* text, uint32_t* out);
uint32_t parse_flag(const char* text, bool* out);
uint32_t parse_ipv4(const char* text, uint8_t out[4]);
uint32_t parse_mac(const char* text, uint8_t out[6]);
int32_t str_ncase_equal(const char* a, const char* b, uint32_t n);
void str_upper(char* text);
uint32_t hex_text_value(const char* text);
uint8_t* mac_text_to_bytes(uint8_t out[6], const char* text);
char* mac_bytes_to_text(char* out, const uint8_t mac[6]);  // out: at least 18 bytes
char* uart_config_to_text(char* out, const UartConfig& config);  // out: at least 40 bytes

// The 32-bit value (first number in the most significant byte) of a dotted
// address text of at most 15 characters; 0 when the text is no address.
uint32_t ip_text_value(const char* text);

// The four numbers of an address, most significant first, as printed with
// "%u.%u.%u.%u".
struct Ipv4Octets {
  unsigned octet[4];
};
Ipv4Octets ipv4_octets(uint32_t address);
