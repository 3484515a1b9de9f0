/* Linked at 0x10000400: above the ISP's RAM on every part the tests use. */
SECTIONS {
    . = 0x10000400;
    .text : { KEEP(*(.text.start)) *(.text*) *(.rodata*) }
    /DISCARD/ : { *(.data*) *(.bss*) *(.ARM.*) *(.comment) }
}
