/* Memory layout of the QEMU image on the emulated STM32F205 (netduino2):
   1 MB flash, 128 KB SRAM. As the size-report image's layout, plus 14 KB of
   persistent RAM at the start of SRAM: no output section covers it, so
   QEMU's reset (which reloads the image's sections) and the start-up leave
   it alone, and what it holds outlives a system reset. The PERSISTENT size
   must match PERSISTENT_RAM_BYTES in persistent_ram.h. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
  PERSISTENT (rw) : ORIGIN = 0x20000000, LENGTH = 14K
  RAM   (rwx) : ORIGIN = 0x20003800, LENGTH = 128K - 14K
}

_persistent_ram_start = ORIGIN(PERSISTENT);

_main_stack_size = 2K;
_estack = ORIGIN(RAM) + LENGTH(RAM);
_heap_limit = _estack - _main_stack_size;
_main_stack_limit = _heap_limit;

SECTIONS
{
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } > FLASH

  .text :
  {
    . = ALIGN(4);
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init)) KEEP(*(.fini))
    . = ALIGN(4);
  } > FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  /* Initialised data runs from SRAM; its image is copied from flash. */
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT> FLASH
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  end = _ebss;
  _end = _ebss;
  ASSERT(_ebss <= _heap_limit, "static data leaves no room for the main stack")

  /* Destructors of statics never run: the firmware ends only by reset. */
  /DISCARD/ : { *(.fini_array*) }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}
