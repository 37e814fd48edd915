# Toolchain for the module's microcontroller: a Cortex-M3 with no operating
# system, built with the Debian arm-none-eabi cross compiler and newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)

# A bare-metal compiler cannot link a test program without a start-up file.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TARKO_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
set(CMAKE_C_FLAGS_INIT "${TARKO_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TARKO_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TARKO_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TARKO_CPU_FLAGS} --specs=nano.specs")

# Look for libraries and headers of the target only, never of the build host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
