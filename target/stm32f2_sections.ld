/* Sections and symbols of the STM32F2 images, after the MEMORY regions FLASH
   and RAM that the including script defines: the vector table at the start
   of flash, the main stack (interrupts and start-up) at the top of RAM, the
   heap between the static data and that stack. Thread stacks come from the
   heap. */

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
