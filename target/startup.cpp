// Stand-in start-up for linking the firmware core on its own: a vector table,
// a reset handler and the C library hooks of the heap and of abort(). A real port
// replaces this file with its SDK's start-up, which also sets up the clocks
// and the kernel, runs QVSerial_Init and then application_start on the
// application thread.
#include <cstddef>
#include <cstdint>

#include "app/app.h"
#include "console/console.h"
#include "serial/serial.h"
#include "stm32f2_startup.h"

extern "C" {
extern uint32_t _estack, _heap_limit, end;

void Reset_Handler();
void Default_Handler();
void* _sbrk(ptrdiff_t increment);
[[noreturn]] void _exit(int status);
int _kill(int pid, int signal);
int _getpid();
}

[[noreturn]] static void halt() {
  for (;;) {
  }
}

void Default_Handler() { halt(); }

void Reset_Handler() {
  startup_init_ram();
  startup_run_constructors();
  QVSerial_Init();
  application_start();
  halt();
}

// Core routines that the SDK calls from inside the platform seam (the Wi-Fi
// start-up runs QVPlatform_Init and prints through QVConsole_Trace); the link
// keeps this table (--undefined), so the image keeps them as a port's would.
extern "C" const void* const tarko_sdk_callbacks[];
const void* const tarko_sdk_callbacks[] = {
    reinterpret_cast<const void*>(&QVPlatform_Init),
    reinterpret_cast<const void*>(&QVConsole_Trace),
};

// Heap for malloc: from the end of the static data up to the main stack.
void* _sbrk(ptrdiff_t increment) {
  static uint8_t* brk = reinterpret_cast<uint8_t*>(&end);
  uint8_t* limit = reinterpret_cast<uint8_t*>(&_heap_limit);
  if (increment > limit - brk) return reinterpret_cast<void*>(-1);
  uint8_t* previous = brk;
  brk += increment;
  return previous;
}

// abort() raises SIGABRT, then exits: stop here until the watchdog resets.
void _exit(int) { halt(); }
int _kill(int, int) { return -1; }
int _getpid() { return 1; }

// Cortex-M3 vector table: initial stack pointer, reset, then the fault and
// system handlers; the peripheral interrupts belong to the port.
using Handler = void (*)();
__attribute__((section(".isr_vector"), used)) static const Handler g_vectors[16] = {
    reinterpret_cast<Handler>(&_estack),
    Reset_Handler,
    Default_Handler,  // NMI
    Default_Handler,  // hard fault
    Default_Handler,  // memory management fault
    Default_Handler,  // bus fault
    Default_Handler,  // usage fault
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    Default_Handler,  // SVCall
    Default_Handler,  // debug monitor
    nullptr,
    Default_Handler,  // PendSV
    Default_Handler,  // SysTick
};
