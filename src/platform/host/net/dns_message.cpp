// Query parsing and answer building of the configuration-mode DNS responder.
#include "platform/host/net/dns_message.h"

#include <cstring>

namespace {

// The fixed header size; the question always starts at this offset.
constexpr uint32_t HEADER = 12;
constexpr uint32_t NAME_MAX = 255;
constexpr uint32_t LABEL_MAX = 63;
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_ANY = 255;
constexpr uint16_t CLASS_IN = 1;
constexpr uint16_t CLASS_ANY = 255;
constexpr uint8_t RCODE_FORMAT_ERROR = 1;
constexpr uint8_t RCODE_NAME_ERROR = 3;
constexpr uint8_t RCODE_NOT_IMPLEMENTED = 4;

// Big-endian, as DNS fields are on the wire.
uint16_t read16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

void write16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void write32(uint8_t* at, uint32_t value) {
  write16(at, value >> 16);
  write16(at + 2, value);
}

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Length of the question name (wire form, no compression) at offset, or 0
// when it is malformed or does not fit.
uint32_t name_length(const uint8_t* message, uint32_t length, uint32_t offset) {
  uint32_t at = offset;
  while (at < length) {
    uint8_t label = message[at];
    // The length includes the terminating zero byte: "\3www\0" gives 5.
    if (label == 0) return at + 1 - offset <= NAME_MAX ? at + 1 - offset : 0;
    if (label > LABEL_MAX) return 0;  // compression or reserved bits
    at += 1u + label;
  }
  return 0;
}

// Whether the wire-form name equals the dotted host name, ignoring case.
bool name_matches(const uint8_t* name, const char* host_name) {
  const auto* host = reinterpret_cast<const uint8_t*>(host_name);
  for (;;) {
    uint8_t label = *name++;
    if (label == 0) return *host == '\0';
    for (uint8_t i = 0; i < label; ++i, ++name, ++host) {
      if (*host == '\0' || *host == '.' || lower(*host) != lower(*name)) return false;
    }
    // A trailing dot in host_name does not match. For "a." against "\1a\0", the dot is skipped,
    // the end of the string is reached, and the result is false. The caller has already bounded
    // the name with name_length.
    if (*host == '.') {
      ++host;
      if (*host == '\0') return false;
    } else if (*host != '\0') {
      return false;
    }
  }
}

uint32_t header_only(const uint8_t* query, uint8_t rcode, uint8_t* answer) {
  memset(answer, 0, HEADER);
  memcpy(answer, query, 2);
  // The remaining flags and all four counts stay zero, so a header-only answer carries no
  // question.
  answer[2] = static_cast<uint8_t>(0x80 | (query[2] & 0x79));  // QR, opcode and RD kept
  answer[3] = rcode;
  return HEADER;
}

}  // namespace

uint32_t dns_build_answer(const uint8_t* query, uint32_t length, const char* host_name, uint32_t address,
                          uint8_t* answer, uint32_t capacity) {
  // A message with the QR bit set is itself an answer and gets none.
  if (length < HEADER || capacity < DNS_MESSAGE_MAX || (query[2] & 0x80) != 0) return 0;
  uint8_t opcode = (query[2] >> 3) & 0x0F;
  if (opcode != 0) return header_only(query, RCODE_NOT_IMPLEMENTED, answer);
  // Exactly one question is required.
  if (read16(query + 4) != 1) return header_only(query, RCODE_FORMAT_ERROR, answer);
  uint32_t name = name_length(query, length, HEADER);
  // The 4 bytes after the name are the question's type and class.
  if (name == 0 || HEADER + name + 4 > length) return header_only(query, RCODE_FORMAT_ERROR, answer);
  uint32_t question_end = HEADER + name + 4;
  uint16_t type = read16(query + HEADER + name);
  uint16_t klass = read16(query + HEADER + name + 2);
  bool ours = name_matches(query + HEADER, host_name);
  bool a_record = ours && (type == TYPE_A || type == TYPE_ANY) && (klass == CLASS_IN || klass == CLASS_ANY);

  // A query for our name but of another type or class gets no error and an empty answer section.
  // Any other name gets a name error.
  header_only(query, ours ? 0 : RCODE_NAME_ERROR, answer);
  answer[2] |= 0x04;  // authoritative
  write16(answer + 4, 1);
  memcpy(answer + HEADER, query + HEADER, question_end - HEADER);
  if (!a_record) return question_end;
  write16(answer + 6, 1);
  uint8_t* record = answer + question_end;
  // 0xC000 marks a DNS compression pointer, here to offset 12, where the question's name starts.
  write16(record, 0xC000 | HEADER);  // the question's name
  write16(record + 2, TYPE_A);
  write16(record + 4, CLASS_IN);
  write32(record + 6, DNS_ANSWER_TTL_S);
  write16(record + 10, 4);
  write32(record + 12, address);
  // The record takes 16 bytes: 2 for the name pointer, 2 for the type, 2 for the class, 4 for the
  // TTL, 2 for the data length and 4 for the address.
  return question_end + 16;
}
