// For the debugger: a loop that counts in `counter` and reads `probe`.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .text
  .thumb_func
  .global main
main:
  ldr r1, =counter
  movs r0, #0
  .global loop
  .type loop, %function  // the runner's main-loop pass hook may sit here
loop:
  adds r0, #1
  .global store
store:
  str r0, [r1]
  .global after_store
after_store:
  ldr r2, [r1, #4]
  b loop

  .ltorg
  .bss
  .balign 4
  .global counter
counter: .space 4
  .global probe
probe: .space 4
  .global config
config: .space 16
