/* STM32F103x8 (medium density): 64 KiB flash, 20 KiB RAM.
   RAM holds the initialised data, the zero-initialised data, then the stack pulStack.
   There is no heap. */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

SECTIONS
{
  /* The core fetches the stack pointer and reset vector from the first two words. */
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    /* Data for the tools that read the image (the size report). */
    KEEP(*(.rodata.keep.*))
    *(.rodata .rodata.*)
    *(.glue_7) *(.glue_7t)
    . = ALIGN(4);
  } > FLASH

  /* libgcc's helpers carry unwind entries even without exceptions. */
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  /* Constructors of objects whose initial value is not a constant; the reset
     handler runs them. */
  .init_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    . = ALIGN(4);
  } > FLASH
  _etext = .;

  /* Copied word by word from _sidata at reset; .ramfunc is code that runs
     from RAM (no flash wait states), copied with the data. */
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.ramfunc .ramfunc.*)
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH
  _sidata = LOADADDR(.data);
  _flash_end = LOADADDR(.data) + SIZEOF(.data);

  /* Cleared word by word at reset. */
  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > RAM

  /* The initial stack pointer is the address of pulStack's last word; one pad word
     in front makes that address 8-byte aligned, as the procedure call standard
     wants the stack pointer at every public interface. */
  .stack (NOLOAD) : ALIGN(8)
  {
    . = . + 4;
    KEEP(*(.stack))
  } > RAM
  _ram_end = .;

  ASSERT(SIZEOF(.stack) >= 1024, "pulStack must hold 256 words")
  ASSERT(((pulStack + 1020) % 8) == 0, "the initial stack pointer must be 8-byte aligned")

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
