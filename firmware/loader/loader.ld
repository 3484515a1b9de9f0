/* One text section holding code and constants, linked at 0. The code uses no absolute addresses
   (no data, no jump tables), so the bytes are the same at any RAM address; the build checks it by
   linking a second time elsewhere. */
ENTRY(_start)
SECTIONS
{
    . = LOADER_BASE;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }
    /DISCARD/ : { *(.data .data.* .bss .bss.* .ARM.exidx* .ARM.attributes .comment) }
    ASSERT(SIZEOF(.text) <= 3072, "the loader outgrew its 3 KB")
}
