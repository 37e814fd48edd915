// The capture as the real tshark reads it: frames fed through the board's
// frame hook (ARP, UDP and TCP made by hand, with their checksums) on both
// interfaces, read back with their interface names, directions, the lost
// frame's comment and the checksums tshark verifies. Needs tshark and
// capinfos (Debian package tshark).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/board/capture_board.h"
#include "platform/host/board/frame_tap.h"
#include "platform/host/kernel/host_clock.h"

namespace {

// MODULE_* values belong to the board and AP_* values to its peer. Each frame below uses them as
// source or destination according to its direction.
constexpr uint8_t MODULE_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t AP_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t MODULE_IP[4] = {10, 0, 0, 2};
constexpr uint8_t AP_IP[4] = {10, 0, 0, 1};

using Bytes = std::vector<uint8_t>;

// Writes the high byte first (network byte order), which every header field built here uses.
void put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put(Bytes& out, const uint8_t* data, size_t length) { out.insert(out.end(), data, data + length); }

// One's-complement sum of big-endian 16-bit words, with an odd last byte padded by a zero low
// byte. Carries are folded back in until the sum fits 16 bits, and the result is inverted. The sum
// parameter lets a caller start from a partial sum.
uint16_t internet_checksum(const Bytes& data, uint32_t sum = 0) {
  for (size_t i = 0; i < data.size(); i += 2) sum += data[i] << 8 | (i + 1 < data.size() ? data[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

Bytes ethernet(const uint8_t* destination, const uint8_t* source, uint16_t type) {
  Bytes frame;
  put(frame, destination, 6);
  put(frame, source, 6);
  put16(frame, type);
  return frame;
}

// An ARP request from the module asking for the AP's IP address. The target MAC is all zeros, and
// the frame is padded to 60 bytes, the Ethernet minimum without the frame check sequence.
Bytes arp_request() {
  const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t unknown[6] = {};
  Bytes frame = ethernet(broadcast, MODULE_MAC, 0x0806);
  // Hardware type 1 (Ethernet) and protocol type IPv4; the two bytes after them give the address
  // lengths 6 and 4.
  for (uint16_t value : {1, 0x0800}) put16(frame, value);
  frame.push_back(6);
  frame.push_back(4);
  put16(frame, 1);  // request
  put(frame, MODULE_MAC, 6);
  put(frame, MODULE_IP, 4);
  put(frame, unknown, 6);
  put(frame, AP_IP, 4);
  frame.resize(60, 0);
  return frame;
}

// An IPv4 packet of protocol with transport (its checksum at checksum_at
// still zero), both checksums filled in.
Bytes ipv4(const uint8_t* mac_to, const uint8_t* mac_from, const uint8_t* from, const uint8_t* to, uint8_t protocol,
           Bytes transport, size_t checksum_at) {
  // The transport checksum covers a pseudo header (both addresses, a zero byte, the protocol and
  // the transport length) followed by the transport bytes, with the checksum field still zero.
  Bytes pseudo;
  put(pseudo, from, 4);
  put(pseudo, to, 4);
  // put16 of the 8-bit protocol writes a zero byte and then the protocol, which are exactly the
  // pseudo header's two bytes.
  put16(pseudo, protocol);
  put16(pseudo, static_cast<uint16_t>(transport.size()));
  pseudo.insert(pseudo.end(), transport.begin(), transport.end());
  const uint16_t sum = internet_checksum(pseudo);
  transport[checksum_at] = static_cast<uint8_t>(sum >> 8);
  transport[checksum_at + 1] = static_cast<uint8_t>(sum);
  // Version 4 with a 5-word (20-byte) header, then a zero type-of-service byte.
  Bytes header = {0x45, 0};
  put16(header, static_cast<uint16_t>(20 + transport.size()));
  put16(header, 0x1234);
  put16(header, 0x4000);  // don't fragment
  header.push_back(64);
  header.push_back(protocol);
  // The header checksum is zero while the sum is computed, then stored into bytes 10 and 11.
  put16(header, 0);
  put(header, from, 4);
  put(header, to, 4);
  const uint16_t header_sum = internet_checksum(header);
  header[10] = static_cast<uint8_t>(header_sum >> 8);
  header[11] = static_cast<uint8_t>(header_sum);
  Bytes frame = ethernet(mac_to, mac_from, 0x0800);
  frame.insert(frame.end(), header.begin(), header.end());
  frame.insert(frame.end(), transport.begin(), transport.end());
  return frame;
}

// UDP from AP port 7000 to module port 40000. The length field counts the 8-byte header plus the
// 12-byte payload, and the checksum sits at offset 6 of the UDP header.
Bytes udp_answer() {
  const std::string payload = "hello module";
  Bytes udp;
  put16(udp, 7000);
  put16(udp, 40000);
  put16(udp, static_cast<uint16_t>(8 + payload.size()));
  put16(udp, 0);
  udp.insert(udp.end(), payload.begin(), payload.end());
  return ipv4(MODULE_MAC, AP_MAC, AP_IP, MODULE_IP, 17, udp, 6);
}

// A SYN from the module to port 80 on the AP. The TCP checksum field sits at offset 16 of the TCP
// header.
Bytes tcp_syn() {
  Bytes tcp;
  put16(tcp, 40001);
  put16(tcp, 80);
  for (uint16_t value : {0x0001, 0x0000, 0x0000, 0x0000}) put16(tcp, value);  // seq 65536, ack 0
  put16(tcp, 0x5002);  // 20-byte header, SYN
  put16(tcp, 5840);
  put16(tcp, 0);  // checksum
  put16(tcp, 0);
  return ipv4(AP_MAC, MODULE_MAC, MODULE_IP, AP_IP, 6, tcp, 16);
}

// Runs a shell command and returns all of its standard output. If popen fails it returns an empty
// string, so a missing tool shows up as a wrong line count.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

// Splits at line feeds. A final newline adds no empty entry: "a\nb\n" gives two lines, so tshark's
// three output lines give three entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(CaptureTshark, ReadsBothInterfacesDirectionsAndHandMadeFrames) {
  const std::string path = testing::TempDir() + "capture-tshark.pcapng";
  // Settings given before the start: no size bound, and the MAC that the interface blocks carry.
  capture_board_set_max_bytes(0);
  capture_board_set_mac(MODULE_MAC);
  std::string error;
  ASSERT_TRUE(capture_board_start(path, error)) << error;
  // Clock readings taken just before and after the frames bracket every timestamp the capture
  // writes.
  const uint64_t before_us = host_monotonic_us();
  const Bytes arp = arp_request();
  const Bytes udp = udp_answer();
  const Bytes syn = tcp_syn();
  // The arguments are interface, outbound, data, length and lost, as the checks below read them
  // back: the last frame is the only one with the lost comment.
  board_frame_seen(0, true, arp.data(), arp.size(), false);
  board_frame_seen(1, false, udp.data(), udp.size(), false);
  board_frame_seen(0, true, syn.data(), syn.size(), true);
  const uint64_t after_us = host_monotonic_us();
  capture_board_stop();
  board_frame_seen(0, true, arp.data(), arp.size(), false);  // after the stop: not recorded

  // The -o options turn on checksum validation so that the status fields are filled in. Fields
  // come out tab-separated, one line per frame, and are empty where a frame lacks them.
  const std::string fields = run(
      "tshark -r " + path +
      " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -o tcp.check_checksum:TRUE"
      " -T fields -E separator=/t -e frame.interface_name -e frame.packet_flags_direction -e _ws.col.Protocol"
      " -e frame.comment -e ip.checksum.status -e udp.checksum.status -e tcp.checksum.status -e arp.dst.proto_ipv4"
      " -e udp.payload -e tcp.flags.syn -e frame.time_epoch 2>/dev/null");
  const auto lines = lines_of(fields);
  ASSERT_EQ(lines.size(), 3u) << fields;
  // Returns the field that follows index tabs. An empty field between two tabs comes back as an
  // empty string, which is how a frame without a comment reads.
  auto column = [&](size_t line, size_t index) {
    std::string rest = lines[line];
    for (size_t i = 0; i < index; ++i) rest = rest.substr(rest.find('\t') + 1);
    return rest.substr(0, rest.find('\t'));
  };
  // Names, directions (0x1 inbound, 0x2 outbound) and protocols.
  EXPECT_EQ(column(0, 0), "station");
  EXPECT_EQ(column(1, 0), "soft AP");
  EXPECT_EQ(column(2, 0), "station");
  // Base 0 lets stoul accept the 0x prefix that tshark may print for the flags.
  EXPECT_EQ(std::stoul(column(0, 1), nullptr, 0), 2u);
  EXPECT_EQ(std::stoul(column(1, 1), nullptr, 0), 1u);
  EXPECT_EQ(std::stoul(column(2, 1), nullptr, 0), 2u);
  EXPECT_EQ(column(0, 2), "ARP");
  EXPECT_EQ(column(1, 2), "UDP");
  EXPECT_EQ(column(2, 2), "TCP");
  // The ARP frame's target protocol address must be the AP's IP.
  EXPECT_EQ(column(0, 7), "10.0.0.1");
  EXPECT_EQ(column(1, 8), "68656c6c6f206d6f64756c65");  // "hello module"
  EXPECT_EQ(column(2, 9), "1");
  // Only the lost frame has a comment; every checksum is good (status 1).
  EXPECT_EQ(column(0, 3), "");
  EXPECT_EQ(column(1, 3), "");
  EXPECT_EQ(column(2, 3), "dropped on the link");
  // ARP has none of these checksum fields, so only the UDP and TCP lines are checked.
  EXPECT_EQ(column(1, 4), "1");
  EXPECT_EQ(column(1, 5), "1");
  EXPECT_EQ(column(2, 4), "1");
  EXPECT_EQ(column(2, 6), "1");
  // Times in microseconds of the board's clock.
  for (size_t line = 0; line < lines.size(); ++line) {
    const std::string epoch = column(line, 10);
    const size_t dot = epoch.find('.');
    ASSERT_NE(dot, std::string::npos) << epoch;
    // The fraction is read as its first six digits, the microseconds: 12.345678901 becomes 12 *
    // 1000000 + 345678 = 12345678 µs.
    const uint64_t time_us = std::stoull(epoch.substr(0, dot)) * 1000000 + std::stoull(epoch.substr(dot + 1, 6));
    EXPECT_GE(time_us, before_us);
    EXPECT_LE(time_us, after_us);
  }

  // The interfaces as capinfos lists them (their MAC option is checked
  // block by block in test_capture_file.cpp: the tools do not print it).
  const std::string interfaces = run("capinfos -M " + path + " 2>&1");
  EXPECT_NE(interfaces.find("Number of interfaces in file: 2"), std::string::npos) << interfaces;
  EXPECT_NE(interfaces.find("Name = station"), std::string::npos) << interfaces;
  EXPECT_NE(interfaces.find("Name = soft AP"), std::string::npos) << interfaces;
}

}  // namespace
