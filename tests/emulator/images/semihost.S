// Semihosting calls and ITM stimulus writes, as firmware prints through a
// probe. config[0]: 0 ends with SYS_EXIT (application exit), 1 with
// SYS_EXIT_EXTENDED and status 3.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .text
  .thumb_func
  .global main
main:
  movs r0, #0x04          // SYS_WRITE0
  ldr r1, =text0
  bkpt 0xab
  movs r0, #0x03          // SYS_WRITEC
  ldr r1, =bang
  bkpt 0xab
  movs r0, #0x05          // SYS_WRITE [handle, buffer, length]
  ldr r1, =write_block
  bkpt 0xab
  ldr r2, =write_result
  str r0, [r2]

  // About 50 ms at 8 MHz, then the clock in centiseconds.
  ldr r3, =133333
1:
  subs r3, #1
  bne 1b
  movs r0, #0x10          // SYS_CLOCK
  bkpt 0xab
  ldr r2, =clock_result
  str r0, [r2]

  // ITM: unlock, enable ports 0 and 2, then a text on port 0 and a word on port 2.
  ldr r4, =0xE0000000
  ldr r0, =0xC5ACCE55
  ldr r1, =0xFB0
  str r0, [r4, r1]
  movs r0, #5
  ldr r1, =0xE00
  str r0, [r4, r1]
  movs r0, #1
  ldr r1, =0xE80
  str r0, [r4, r1]
  ldr r1, =itm_text
2:
  ldrb r0, [r1], #1
  cbz r0, 3f
4:
  ldr r2, [r4]            // the port's FIFO ready bit
  cmp r2, #0
  beq 4b
  strb r0, [r4]
  b 2b
3:
  ldr r0, =0x12345678
  str r0, [r4, #8]
  movs r0, #0x03          // a port not enabled: nothing
  str r0, [r4, #4]

  ldr r0, =config
  ldr r0, [r0]
  cbnz r0, 5f
  movs r0, #0x18          // SYS_EXIT
  ldr r1, =0x20026        // ADP_Stopped_ApplicationExit
  bkpt 0xab
  b .
5:
  movs r0, #0x20          // SYS_EXIT_EXTENDED [reason, status]
  ldr r1, =exit_block
  bkpt 0xab
  b .

  .ltorg

  .section .rodata
text0: .asciz "hello from semihosting\n"
bang: .ascii "!"
write_text: .ascii "write: 7 bytes\n"
itm_text: .asciz "itm: text on port 0\n"
  .balign 4
write_block: .word 1, write_text, 15
exit_block: .word 0x20026, 3

  .bss
  .balign 4
  .global config, clock_result, write_result
config: .space 16
clock_result: .space 4
write_result: .space 4
