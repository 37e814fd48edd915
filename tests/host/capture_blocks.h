// Reads pcapng blocks back for the capture tests: each block's type, body
// and options, checking the framing (lengths at both ends, 32-bit padding).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// One pcapng block as capture_blocks cuts it out: type is the block's first 32-bit word, and body
// drops that word and both copies of the total length, so a 28-byte block has a 16-byte body.
struct CaptureBlock {
  uint32_t type = 0;
  std::vector<uint8_t> body;  // between the length fields
};

// Little-endian read of four bytes at at; the caller keeps at + 4 within bytes. The top byte is
// widened before the shift by 24 so that a high bit lands in an unsigned value, not a signed int:
// {0x0C, 0, 0, 0x80} gives 0x8000000C.
inline uint32_t capture_u32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// Little-endian read of two bytes: {0x01, 0x02} gives 0x0201.
inline uint16_t capture_u16(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A file that cannot be opened reads as an empty vector, which capture_blocks turns into no blocks
// and no failure.
inline std::vector<uint8_t> capture_read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every block of bytes; a framing fault fails the test.
inline std::vector<CaptureBlock> capture_blocks(const std::vector<uint8_t>& bytes) {
  std::vector<CaptureBlock> blocks;
  size_t at = 0;
  while (at < bytes.size()) {
    // Type, total length and trailing length take 12 bytes, so no block can be shorter.
    EXPECT_LE(at + 12, bytes.size()) << "a block cut short at " << at;
    if (at + 12 > bytes.size()) break;
    const uint32_t total = capture_u32(bytes, at + 4);
    EXPECT_EQ(total % 4, 0u) << "block at " << at;
    EXPECT_GE(total, 12u);
    EXPECT_LE(at + total, bytes.size()) << "block at " << at;
    // EXPECT only records a failure, so this break stops before a bad length sends the reads below
    // past the end of bytes.
    if (total < 12 || total % 4 != 0 || at + total > bytes.size()) break;
    EXPECT_EQ(capture_u32(bytes, at + total - 4), total) << "trailing length of the block at " << at;
    blocks.push_back({capture_u32(bytes, at), std::vector<uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + total - 4)});
    at += total;
  }
  return blocks;
}

// The options from offset at of a body: code -> value (the last of a code).
inline std::map<uint16_t, std::vector<uint8_t>> capture_options(const std::vector<uint8_t>& body, size_t at) {
  std::map<uint16_t, std::vector<uint8_t>> options;
  bool ended = false;
  // Each option is a code and a length of two bytes each, then the value padded to a multiple of
  // four.
  while (at + 4 <= body.size()) {
    const uint16_t code = capture_u16(body, at);
    const uint16_t length = capture_u16(body, at + 2);
    // Code 0 ends the options and must be the body's last four bytes.
    if (code == 0) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(at + 4, body.size()) << "bytes after the end of the options";
      ended = true;
      break;
    }
    // A length of 5 gives 8, and a length of 8 stays 8.
    const size_t padded = (length + 3u) / 4u * 4u;
    EXPECT_LE(at + 4 + padded, body.size());
    if (at + 4 + padded > body.size()) break;
    for (size_t i = length; i < padded; ++i) EXPECT_EQ(body[at + 4 + i], 0) << "padding of option " << code;
    options[code] = std::vector<uint8_t>(body.begin() + at + 4, body.begin() + at + 4 + length);
    at += 4 + padded;
  }
  // Running out of bytes without code 0 also fails the test, though the options read so far are
  // still returned.
  EXPECT_TRUE(ended) << "options without their end";
  return options;
}

inline std::string capture_text(const std::vector<uint8_t>& value) { return std::string(value.begin(), value.end()); }
