// The answers of the configuration-mode DNS responder. Pure functions.
#pragma once

#include <cstdint>

constexpr uint32_t DNS_MESSAGE_MAX = 512;
constexpr uint32_t DNS_ANSWER_TTL_S = 60;

// The answer to one query message for a responder that knows one name:
// an A record with address (host order) for host_name (any letter case),
// no record for its other types, "name error" for other names, "format
// error" or "not implemented" for queries it cannot read. Returns the
// answer's length, or 0 when the message gets no answer at all (too short,
// or itself an answer).
uint32_t dns_build_answer(const uint8_t* query, uint32_t length, const char* host_name, uint32_t address,
                          uint8_t* answer, uint32_t capacity);
