// Faults: config[0] picks one. Each ends in HardFault_Handler (start.S keeps
// the frame), as the core escalates them.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .text
  .thumb_func
  .global main
main:
  ldr r0, =config
  ldr r0, [r0]
  tbh [pc, r0, lsl #1]
cases:
  .hword (c_sadd16 - cases) / 2
  .hword (c_udf - cases) / 2
  .hword (c_ldrd - cases) / 2
  .hword (c_ldm - cases) / 2
  .hword (c_flash - cases) / 2
  .hword (c_bkpt - cases) / 2
  .hword (c_read - cases) / 2
  .hword (c_write - cases) / 2
  .hword (c_fetch - cases) / 2
  .hword (c_excret - cases) / 2
  .hword (c_it - cases) / 2
  .hword (c_even - cases) / 2
  .balign 2

c_sadd16:
  nop
  .global f_sadd16
f_sadd16:
  .inst.w 0xFA91F002  // sadd16 r0, r1, r2: M4 and up
  b .
c_udf:
  nop
  .global f_udf
f_udf:
  udf #0
  b .
c_ldrd:
  ldr r0, =0x20000100
  adds r0, #2
  .global f_ldrd
f_ldrd:
  ldrd r2, r3, [r0]
  b .
c_ldm:
  ldr r0, =0x20000102
  .global f_ldm
f_ldm:
  ldm r0, {r2, r3}
  b .
c_flash:
  ldr r0, =0x08000100
  movs r1, #0
  .global f_flash
f_flash:
  str r1, [r0]
  b .
c_bkpt:
  nop
  .global f_bkpt
f_bkpt:
  bkpt #0
  b .
c_read:
  ldr r0, =0x30000000
  movs r2, #1
  .global f_read
f_read:
  ldr r1, [r0]
  b .
c_write:
  ldr r0, =0x60000000
  movs r1, #1
  .global f_write
f_write:
  str r1, [r0, #4]
  b .
c_fetch:
  ldr r0, =0x30000001
  .global f_fetch
f_fetch:
  bx r0
c_excret:
  ldr r0, =0xFFFFFFF9
  .global f_excret
f_excret:
  bx r0

// An undefined instruction inside an IT block with an else slot left: the
// frame keeps the IT state, the handler must run without it.
c_it:
  movs r0, #0
  cmp r0, #0
  itte eq
  moveq r0, #1
  .global f_it
f_it:
  .inst.w 0xFA91F002  // sadd16eq
  nopne
  b .

// A branch to an even address leaves Thumb state: the next instruction faults.
c_even:
  ldr r0, =f_even
  bx r0
  .global f_even
f_even:
  nop
  b .

  .ltorg

  .bss
  .balign 4
  .global config
config: .space 16
