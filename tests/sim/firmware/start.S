@ The test program's entry and its parameter block, which the test fills in after loading it:
@ the UART's base address, its kind (0 = 16550, 1 = LPC8xx USART) and the IAP entry.
    .syntax unified
    .thumb
    .section .text.start, "ax"
    .global _start
_start:
    b main_entry
    .align 2
    .global params
params:
    .word 0
    .word 0
    .word 0
