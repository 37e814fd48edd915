// The flash configuration table's calls of dct.h, written once for both
// ports: the argument checks and the SDK's three section writes. Below them
// each port keeps the sections its own way (the virtual board in its flash
// file, the QEMU image in RAM that outlives a reset) through these two
// routines, which get only ranges that lie within their section.
// Not part of the firmware core: on the module the SDK brings its own.
#pragma once

#include <cstdint>

#include "platform/dct.h"

// Copies length bytes from offset of the section. Returns 0 on success.
int32_t dct_port_read(DctSection section, uint32_t offset, void* buffer, uint32_t length);

// Replaces the section from its start with length bytes, atomically (the
// rest keeps its contents). Returns 0 on success.
int32_t dct_port_write(DctSection section, const void* data, uint32_t length);
