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
    bl loader_start
    pop {r4-r7, pc}

    .align 2
    .global loader_parameters
loader_parameters:
    .space 128

@ Interrupts stay masked for the whole run: IAP neither uses nor disables them, and with user
@ flash at address 0 its vectors, maybe erased, would take any interrupt (UM10360 §32.3.2.6,
@ UM10800 §25.7.2.2). The loader runs on its own stack from the parameter block, so neither its
@ frames nor IAP's 148 bytes land in the ROM's RAM (the LPC82x ISP stack grows down from
@ 0x10000270, UM10800 §25.7.2.3); the ROM's SP and PRIMASK come back before it resumes.
    .thumb_func
loader_start:
    mov r7, lr
    mrs r4, primask
    cpsid i
    mov r5, sp
    ldr r1, [r0, #120]          @ LOADER_P_STACK_TOP
    cmp r1, #0
    beq 1f
    mov sp, r1
1:  bl loader_main
    mov sp, r5
    msr primask, r4
    bx r7
