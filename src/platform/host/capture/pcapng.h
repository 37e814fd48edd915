// The blocks of a pcapng capture file, as Wireshark and tshark read them: a
// Section Header Block, one Interface Description Block per interface and
// one Enhanced Packet Block per frame. Every block is appended whole to a
// byte buffer, little-endian, its body padded to 32 bits, with its total
// length at both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t PCAPNG_SECTION_HEADER = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_INTERFACE_DESCRIPTION = 0x00000001;
constexpr uint32_t PCAPNG_ENHANCED_PACKET = 0x00000006;
constexpr uint32_t PCAPNG_BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint16_t PCAPNG_LINKTYPE_ETHERNET = 1;

// Option codes used here.
constexpr uint16_t PCAPNG_OPT_END = 0;
constexpr uint16_t PCAPNG_OPT_COMMENT = 1;
constexpr uint16_t PCAPNG_SHB_USERAPPL = 4;
constexpr uint16_t PCAPNG_IF_NAME = 2;
constexpr uint16_t PCAPNG_IF_MACADDR = 6;
constexpr uint16_t PCAPNG_IF_TSRESOL = 9;
constexpr uint16_t PCAPNG_EPB_FLAGS = 2;

// The direction bits of epb_flags, from the interface's view.
enum class PcapngDirection : uint32_t { UNKNOWN = 0, INBOUND = 1, OUTBOUND = 2 };

// Frames are recorded whole up to this length (the interfaces' snaplen).
constexpr uint32_t PCAPNG_SNAPLEN = 65535;

// application: shb_userappl; comment: the section's comment (may be null).
void pcapng_section_header(std::vector<uint8_t>& out, const char* application, const char* comment);

// An Ethernet interface: its name, its MAC and microsecond timestamps.
void pcapng_interface(std::vector<uint8_t>& out, const char* name, const uint8_t mac[6]);

// One frame at time_us (microseconds) on interface_id, cut at
// PCAPNG_SNAPLEN; comment (may be null) becomes the frame's comment.
void pcapng_packet(std::vector<uint8_t>& out, uint32_t interface_id, uint64_t time_us, PcapngDirection direction,
                   const uint8_t* frame, size_t length, const char* comment);
