// Stack depth: config[0] = 0 calls a function that takes exactly 100 bytes;
// 1 recurses without end.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .text
  .thumb_func
  .global main
main:
  ldr r0, =config
  ldr r0, [r0]
  cbnz r0, 1f
  bl deep
  b .
1:
  bl recurse
  b .

  .thumb_func
deep:
  push {r4-r11, lr}
  sub sp, #64
  add sp, #64
  pop {r4-r11, pc}

  .thumb_func
recurse:
  push {r4-r7, lr}
  bl recurse
  pop {r4-r7, pc}

  .ltorg
  .bss
  .balign 4
  .global config
config: .space 16
