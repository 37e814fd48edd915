/* Memory layout of the QEMU image on the emulated STM32F205 (netduino2):
   1 MB flash, 128 KB SRAM. The size-report image's sections
   (stm32f2_sections.ld), plus 14 KB of persistent RAM at the start of SRAM:
   no output section covers it, so QEMU's reset (which reloads the image's
   sections) and the start-up leave it alone, and what it holds outlives a
   system reset. The PERSISTENT size must match PERSISTENT_RAM_BYTES in
   persistent_ram.h. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  PERSISTENT (rw) : ORIGIN = 0x20000000, LENGTH = 14K
  RAM   (rwx) : ORIGIN = 0x20003800, LENGTH = 128K - 14K
}

_persistent_ram_start = ORIGIN(PERSISTENT);

INCLUDE stm32f2_sections.ld
