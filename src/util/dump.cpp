// Hexadecimal memory dumps in the address / byte values / text layout.
#include "util/dump.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "util/memory_map.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char SEPARATOR[] =
    "................................................................................\r\n";

bool is_printable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Appends the byte values and the text column of one line at out; the
// hexadecimal area is always 49 characters wide. Returns the end.
char* append_body(char* out, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < DUMP_BYTES_PER_LINE; ++i) {
    if (i < count) {
      *out++ = HEX_DIGITS[bytes[i] >> 4];
      *out++ = HEX_DIGITS[bytes[i] & 0x0F];
      *out++ = ' ';
    } else {
      out = static_cast<char*>(std::memcpy(out, "   ", 3)) + 3;
    }
    // The extra space follows the eighth byte, or the last one of a short line.
    if (count >= 8 ? i == 7 : i + 1 == count) *out++ = ' ';
  }
  out = static_cast<char*>(std::memcpy(out, "   ", 3)) + 3;
  for (uint32_t i = 0; i < count; ++i) *out++ = is_printable(bytes[i]) ? char(bytes[i]) : '.';
  *out++ = '\r';
  *out++ = '\n';
  *out = '\0';
  return out;
}

// The whole line with an address field of the given number of digits.
uint32_t build_line(char* text, const char* address_format, uint32_t address,
                    const uint8_t* bytes, uint32_t count) {
  if (count == 0 || count > DUMP_BYTES_PER_LINE) {
    text[0] = '\0';
    return 0;
  }
  const int field = std::snprintf(text, DUMP_LINE_TEXT_SIZE, address_format, address);
  if (field < 0) return 0;
  return uint32_t(append_body(text + field, bytes, count) - text);
}

void print_formatted_line(uint32_t address, const uint8_t* bytes, uint32_t count) {
  char line[DUMP_LINE_TEXT_SIZE];
  if (QVDump_FormatLine(address, bytes, count, line) > 0) QVConsole_Print("%s", line);
}

}  // namespace

void QVDump_HexLine(uint32_t address, const uint8_t* bytes, uint32_t count) {
  char line[DUMP_LINE_TEXT_SIZE];
  if (build_line(line, "%08x   ", address, bytes, count) > 0) QVConsole_Print("%s", line);
}

uint32_t QVDump_FormatLine(uint32_t address, const uint8_t* bytes, uint32_t count, char* text) {
  return build_line(text, "%09x   ", address, bytes, count);
}

namespace {

// Where a dump's bytes come from: a buffer in hand, or module memory read
// (masked) a line at a time, so that a dump of memory needs no copy of its
// region.
struct DumpSource {
  const uint8_t* bytes;  // nullptr: module memory from address
  uint32_t address;
};

bool fetch(const DumpSource& source, uint32_t offset, uint32_t count, uint8_t* line) {
  if (source.bytes != nullptr) {
    std::memcpy(line, source.bytes + offset, count);
    return true;
  }
  return QVMemory_Read(source.address + offset, count, line);
}

void plain_dump(uint32_t address, const DumpSource& source, uint32_t length) {
  uint8_t line[DUMP_BYTES_PER_LINE];
  uint32_t offset = 0;
  while (offset < length) {
    const uint32_t rest = length - offset;
    const uint32_t count = rest > DUMP_BYTES_PER_LINE ? DUMP_BYTES_PER_LINE : rest;
    if (!fetch(source, offset, count, line)) return;
    QVDump_HexLine(address + offset, line, count);
    offset += count;
  }
}

// Full chunks equal to their predecessor are left out: the first of a run
// is marked by the separator printed twice, and the run's last chunk is
// shown before the next differing chunk. The final 1..16 bytes always print.
void compressed_dump(uint32_t address, const DumpSource& source, uint32_t length) {
  if (length == 0) return;
  uint8_t previous[DUMP_BYTES_PER_LINE];
  uint8_t chunk[DUMP_BYTES_PER_LINE];
  uint32_t offset = 0;
  bool suppressing = false;
  while (length - offset > DUMP_BYTES_PER_LINE) {
    if (!fetch(source, offset, DUMP_BYTES_PER_LINE, chunk)) return;
    const bool repeated = offset > 0 && std::memcmp(chunk, previous, DUMP_BYTES_PER_LINE) == 0;
    if (repeated) {
      if (!suppressing) {
        QVConsole_Print("%s", SEPARATOR);
        QVConsole_Print("%s", SEPARATOR);
      }
      suppressing = true;
    } else {
      if (suppressing) {
        print_formatted_line(address + offset - DUMP_BYTES_PER_LINE, previous, DUMP_BYTES_PER_LINE);
      }
      suppressing = false;
      print_formatted_line(address + offset, chunk, DUMP_BYTES_PER_LINE);
    }
    std::memcpy(previous, chunk, DUMP_BYTES_PER_LINE);
    offset += DUMP_BYTES_PER_LINE;
  }
  if (!fetch(source, offset, length - offset, chunk)) return;
  print_formatted_line(address + offset, chunk, length - offset);
}

}  // namespace

void QVDump_HexBytes(uint32_t address, const uint8_t* bytes, int32_t length) {
  if (length > 0) plain_dump(address, {bytes, 0}, uint32_t(length));
}

void QVDump_HexCompressedBytes(uint32_t address, const uint8_t* bytes, uint32_t length) {
  compressed_dump(address, {bytes, 0}, length);
}

// Module memory is read a line at a time through the address map, which
// masks every secret byte, so none reaches the output.
void QVDump_Hex(uint32_t address, int32_t length) {
  if (length <= 0 || QVMemory_Resolve(address, uint32_t(length)) == nullptr) return;
  plain_dump(address, {nullptr, address}, uint32_t(length));
}

void QVDump_HexCompressed(uint32_t address, uint32_t length) {
  if (length == 0 || QVMemory_Resolve(address, length) == nullptr) return;
  compressed_dump(address, {nullptr, address}, length);
}
