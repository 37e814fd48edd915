/*
 * Creates, maps and reads the register block that the board and firmware processes share. The
 * board side makes an anonymous memfd the size of BoardRegisters, builds the block in it and marks
 * every pin as unconfigured and undriven. The firmware side maps the same descriptor, and
 * board_registers_set keeps that mapping for board_registers() to return. gpio_read_level combines
 * a pin's mode, the firmware's output level and the outside level into the level the firmware
 * reads.
 */
#include "platform/host/board/board_registers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace {
BoardRegisters* s_registers = nullptr;
}

BoardRegisters* board_registers_create(int* fd) {
  int shm = memfd_create("tarko310-board", MFD_CLOEXEC);
  if (shm < 0) return nullptr;
  if (ftruncate(shm, sizeof(BoardRegisters)) != 0) {
    close(shm);
    return nullptr;
  }
  void* memory = mmap(nullptr, sizeof(BoardRegisters), PROT_READ | PROT_WRITE, MAP_SHARED, shm, 0);
  if (memory == MAP_FAILED) {
    close(shm);
    return nullptr;
  }
  // Placement new runs the field initialisers on the new mapping. The pins then get their non-zero
  // markers, because zero-filled memory would read as a low outside level.
  auto* registers = new (memory) BoardRegisters();
  for (uint32_t pin = 0; pin < BOARD_GPIO_COUNT; ++pin) {
    registers->gpio_mode[pin] = GPIO_MODE_UNSET;
    registers->gpio_input[pin] = GPIO_INPUT_UNDRIVEN;
  }
  *fd = shm;
  return registers;
}

// Only maps the block; it builds nothing, so the object the board process built is used as it
// stands.
BoardRegisters* board_registers_attach(int fd) {
  void* memory = mmap(nullptr, sizeof(BoardRegisters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) return nullptr;
  return static_cast<BoardRegisters*>(memory);
}

BoardRegisters& board_registers() { return *s_registers; }
void board_registers_set(BoardRegisters* registers) { s_registers = registers; }

bool gpio_mode_is_output(uint8_t mode) {
  return mode == BOARD_GPIO_OUTPUT_PUSH_PULL || mode == BOARD_GPIO_OUTPUT_OPEN_DRAIN_NO_PULL ||
         mode == BOARD_GPIO_OUTPUT_OPEN_DRAIN_PULL_UP;
}

bool gpio_read_level(const BoardRegisters& registers, uint32_t index) {
  uint8_t mode = registers.gpio_mode[index];
  uint8_t outside = registers.gpio_input[index];
  bool driven_outside = outside != GPIO_INPUT_UNDRIVEN;
  if (mode == BOARD_GPIO_OUTPUT_PUSH_PULL) return registers.gpio_output[index] != 0;
  if (gpio_mode_is_output(mode)) {
    // Open drain: a low output wins; a released line follows the outside.
    if (registers.gpio_output[index] == 0) return false;
    // Open drain example: output 1 with outside 0 reads 0, and output 1 with the outside undriven
    // reads 1.
    return driven_outside ? outside != 0 : true;
  }
  if (driven_outside) return outside != 0;
  // An undriven input reads high unless its mode is pull-down or high impedance, so an unset mode
  // (GPIO_MODE_UNSET) also reads high.
  return mode != BOARD_GPIO_INPUT_PULL_DOWN && mode != BOARD_GPIO_INPUT_HIGH_IMPEDANCE;
}
