/* Memory layout of the example host program on QEMU's netduino2 (an
   STM32F205: 1 MB flash, 128 KB SRAM), with the sections every STM32F2
   image of this tree uses. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

INCLUDE stm32f2_sections.ld
