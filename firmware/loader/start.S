@ Entry of the loader. The bootloader's go command jumps here in Thumb state; the parameter block
@ the host filled in follows at a fixed offset, found PC-relative, so the image runs wherever the
@ host writes it.
    .syntax unified
    .cpu cortex-m0
    .thumb
    .section .text.start, "ax"
    .global _start
    .thumb_func
_start:
    push {r4-r7, lr}
    adr r0, loader_parameters
    bl loader_main
    pop {r4-r7, pc}

    .align 2
    .global loader_parameters
loader_parameters:
    .space 128
