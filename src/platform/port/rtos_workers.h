// The SDK's two worker threads and the timed events that run on them, written
// on the kernel seam alone (threads, queues, timers). Both ports build it:
// the virtual board and the QEMU image, whose kernels differ below the seam.
// Not part of the firmware core: on the module the SDK brings its own.
#pragma once

// Creates the worker threads that do not exist yet.
void rtos_workers_create();

// Each port's start of the workers: rtos_workers_create, once, safe against
// first uses from several threads at a time as its kernel needs. Called by
// the Wi-Fi start-up and by the first use of a worker.
void rtos_port_start_workers();
