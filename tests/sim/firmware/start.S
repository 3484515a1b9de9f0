@ The test program's entry and its parameter block, which the test fills in after loading it:
@ the UART's base address, its kind (0 = 16550, 1 = LPC8xx USART) and the IAP entry, four bytes
@ in.
    .syntax unified
    .thumb
    .section .text.start, "ax"
    .global _start
_start:
    mov r0, sp                  @ the stack pointer G starts it with, for command 0xF9
    b main_entry
    .align 2
    .global params
params:
    .word 0
    .word 0
    .word 0
