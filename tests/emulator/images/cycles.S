// A counted loop between two entries of Platform_LoopPass, after config[0]
// has gone into FLASH_ACR (wait states and prefetch).
  .syntax unified
  .cpu cortex-m3
  .thumb

  .text
  .thumb_func
  .global main
main:
  ldr r0, =config
  ldr r1, [r0]
  ldr r0, =0x40022000
  str r1, [r0]
  b measured

  .balign 8
measured:
  bl Platform_LoopPass
  movs r0, #100
1:
  subs r0, #1
  bne 1b
  bl Platform_LoopPass
  b .

  .thumb_func
  .global Platform_LoopPass
  .type Platform_LoopPass, %function
Platform_LoopPass:
  bx lr

  .ltorg
  .bss
  .balign 4
  .global config
config: .space 16
