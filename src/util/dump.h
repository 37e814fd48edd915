// Hexadecimal memory dumps, 16 bytes per line: address, byte values, text.
//
// The line routines take the bytes explicitly and the address only as the
// label of the line. QVDump_Hex and QVDump_HexCompressed read module memory
// by address through the module address map (util/memory_map.h): a range
// that does not lie wholly inside one readable region prints nothing.
#pragma once

#include <cstdint>

constexpr uint32_t DUMP_BYTES_PER_LINE = 16;
// Longest formatted line (nine-digit address field) and its terminator.
constexpr uint32_t DUMP_LINE_TEXT_SIZE = 83;

// One line of count (1..16) bytes, "%08x" address field.
void QVDump_HexLine(uint32_t address, const uint8_t* bytes, uint32_t count);
// The same line with a "%09x" address field, built into text (at least
// DUMP_LINE_TEXT_SIZE bytes). Returns the line's length; 0 for a count
// outside 1..16.
uint32_t QVDump_FormatLine(uint32_t address, const uint8_t* bytes, uint32_t count, char* text);

// Plain and compressed dumps of bytes labelled from address onwards.
void QVDump_HexBytes(uint32_t address, const uint8_t* bytes, int32_t length);
void QVDump_HexCompressedBytes(uint32_t address, const uint8_t* bytes, uint32_t length);

// Dumps of module memory; a length of 0 (or less) prints nothing.
void QVDump_Hex(uint32_t address, int32_t length);
void QVDump_HexCompressed(uint32_t address, uint32_t length);
