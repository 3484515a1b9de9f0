MEMORY
{
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    ram (rwx)  : ORIGIN = 0x10000000, LENGTH = 32K
}
_stack_top = ORIGIN(ram) + LENGTH(ram);
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > flash
    /DISCARD/ : { *(.data*) *(.bss*) *(.ARM.*) *(.comment) }
}
