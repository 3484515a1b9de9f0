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
    /* 8 KB parts (LPC824, LPC1114/302) hold 4 KB of loader above the ISP area with its CRC
       table, a 1 KB frame buffer and the bootloader's top 0x300 bytes; smaller ones take the
       bootloader's path whatever the size. */
    ASSERT(SIZEOF(.text) <= 4096, "the loader outgrew its 4 KB")
}
