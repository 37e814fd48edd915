/* Memory layout of an STM32F2-class part: 1 MB flash, 128 KB SRAM; the
   sections are in stm32f2_sections.ld. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

INCLUDE stm32f2_sections.ld
