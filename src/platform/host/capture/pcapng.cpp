/*
 * Builds pcapng blocks into a caller's buffer, after whatever it already holds. Each public
 * function opens a block with begin_block, which leaves a zero length to fill in, then appends the
 * block's fields and options little-endian. end_block closes it with the end-of-options marker and
 * the total length at both ends. Offsets are taken from each block's start, so one buffer can hold
 * many blocks.
 */
#include "platform/host/capture/pcapng.h"

#include <cstring>

namespace {

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void set_u32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Pads with zeros to a multiple of 4: 5 bytes get 3 zeros and 8 bytes get none.
void put_padded(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  out.insert(out.end(), data, data + length);
  out.resize(out.size() + (4 - length % 4) % 4, 0);
}

// The length field keeps the unpadded length, so a 6-byte MAC is recorded as 6 but takes 8 bytes.
void put_option(std::vector<uint8_t>& out, uint16_t code, const void* value, size_t length) {
  put_u16(out, code);
  put_u16(out, static_cast<uint16_t>(length));
  put_padded(out, static_cast<const uint8_t*>(value), length);
}

void put_text_option(std::vector<uint8_t>& out, uint16_t code, const char* text) {
  if (text != nullptr) put_option(out, code, text, strlen(text));
}

// A block is begun with its type and a length to be filled in, and ended
// with the end of its options and the length again.
size_t begin_block(std::vector<uint8_t>& out, uint32_t type) {
  const size_t start = out.size();
  put_u32(out, type);
  put_u32(out, 0);
  return start;
}

void end_block(std::vector<uint8_t>& out, size_t start) {
  put_u16(out, PCAPNG_OPT_END);
  put_u16(out, 0);
  // The total counts the trailing length word not yet written. A section header without options is
  // 8 + 16 + 4 + 4 = 32 bytes.
  const uint32_t total = static_cast<uint32_t>(out.size() - start + 4);
  put_u32(out, total);
  // Patches the placeholder; start is the block's offset in out, which may already hold earlier
  // blocks.
  set_u32(out, start + 4, total);
}

}  // namespace

void pcapng_section_header(std::vector<uint8_t>& out, const char* application, const char* comment) {
  const size_t start = begin_block(out, PCAPNG_SECTION_HEADER);
  put_u32(out, PCAPNG_BYTE_ORDER_MAGIC);
  put_u16(out, 1);  // version 1.0
  put_u16(out, 0);
  put_u32(out, 0xFFFFFFFF);  // section length not given
  put_u32(out, 0xFFFFFFFF);
  put_text_option(out, PCAPNG_OPT_COMMENT, comment);
  put_text_option(out, PCAPNG_SHB_USERAPPL, application);
  end_block(out, start);
}

void pcapng_interface(std::vector<uint8_t>& out, const char* name, const uint8_t mac[6]) {
  const size_t start = begin_block(out, PCAPNG_INTERFACE_DESCRIPTION);
  put_u16(out, PCAPNG_LINKTYPE_ETHERNET);
  put_u16(out, 0);
  put_u32(out, PCAPNG_SNAPLEN);
  put_text_option(out, PCAPNG_IF_NAME, name);
  put_option(out, PCAPNG_IF_MACADDR, mac, 6);
  const uint8_t microseconds = 6;
  put_option(out, PCAPNG_IF_TSRESOL, &microseconds, 1);
  end_block(out, start);
}

void pcapng_packet(std::vector<uint8_t>& out, uint32_t interface_id, uint64_t time_us, PcapngDirection direction,
                   const uint8_t* frame, size_t length, const char* comment) {
  // A longer frame is cut: 70000 bytes are stored as 65535 captured, with 70000 as its original
  // length.
  const size_t captured = length < PCAPNG_SNAPLEN ? length : PCAPNG_SNAPLEN;
  const size_t start = begin_block(out, PCAPNG_ENHANCED_PACKET);
  put_u32(out, interface_id);
  // The 64-bit microsecond time is written as its high word, then its low word.
  put_u32(out, static_cast<uint32_t>(time_us >> 32));
  put_u32(out, static_cast<uint32_t>(time_us));
  put_u32(out, static_cast<uint32_t>(captured));
  put_u32(out, static_cast<uint32_t>(length));
  put_padded(out, frame, captured);
  put_text_option(out, PCAPNG_OPT_COMMENT, comment);
  const uint32_t flags = static_cast<uint32_t>(direction);
  uint8_t flag_bytes[4];
  // The direction value sits in the low bits of four little-endian bytes.
  for (int i = 0; i < 4; ++i) flag_bytes[i] = static_cast<uint8_t>(flags >> (8 * i));
  put_option(out, PCAPNG_EPB_FLAGS, flag_bytes, sizeof flag_bytes);
  end_block(out, start);
}
