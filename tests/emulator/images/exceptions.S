// Exception entry, return, nesting, masking and tail-chaining. The test writes
// `config` (mode, then parameters) before the run and reads `log` after it.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .equ ISER, 0xE000E100
  .equ ISPR, 0xE000E200
  .equ IPR, 0xE000E400

  .macro LOG value
  ldr r0, =\value
  bl put
  .endm

  .text
  .thumb_func
  .global main
main:
  ldr r0, =config
  ldr r0, [r0]
  tbh [pc, r0, lsl #1]
modes:
  .hword (mode_regs - modes) / 2
  .hword (mode_nest - modes) / 2
  .hword (mode_primask - modes) / 2
  .hword (mode_chain - modes) / 2
  .hword (mode_pad - modes) / 2
  .hword (mode_svc - modes) / 2
  .hword (mode_scs - modes) / 2
  .hword (mode_storm - modes) / 2
  .hword (mode_calls - modes) / 2
  .hword (mode_it - modes) / 2
  .hword (mode_wfi - modes) / 2
  .balign 2

// 0: an interrupt (raised by the test) leaves every register and flag as it was.
mode_regs:
  ldr r0, =ISER
  movs r1, #1
  str r1, [r0]
  ldr r0, =0xF8000000
  msr APSR_nzcvq, r0
  ldr r1, =0x11111111
  ldr r2, =0x22222222
  ldr r3, =0x33333333
  ldr r4, =0x44444444
  ldr r5, =0x55555555
  ldr r6, =0x66666666
  ldr r7, =0x77777777
  ldr r0, =0x88888888
  mov r8, r0
  ldr r0, =0x99999999
  mov r9, r0
  ldr r0, =0xAAAAAAAA
  mov r10, r0
  ldr r0, =0xBBBBBBBB
  mov r11, r0
  ldr r0, =0xCCCCCCCC
  mov r12, r0
  ldr r0, =0xEEEEEEEF
  mov lr, r0
  ldr r0, =0x01010101
  .global spin_regs
spin_regs:
  b spin_regs

  .thumb_func
  .global IRQ0_Handler
IRQ0_Handler:
  push {r4, lr}
  ldr r0, =frame_copy
  add r1, sp, #8
  ldr r2, [r1, #0]
  ldr r3, [r1, #4]
  str r2, [r0, #0]
  str r3, [r0, #4]
  ldr r2, [r1, #8]
  ldr r3, [r1, #12]
  str r2, [r0, #8]
  str r3, [r0, #12]
  ldr r2, [r1, #16]
  ldr r3, [r1, #20]
  str r2, [r0, #16]
  str r3, [r0, #20]
  ldr r2, [r1, #24]
  ldr r3, [r1, #28]
  str r2, [r0, #24]
  str r3, [r0, #28]
  ldr r2, [sp, #4]
  str r2, [r0, #32]
  // Clobber what the frame restores: r0-r3, r12 and the flags.
  movs r0, #0
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r0
  cmp r0, #1
  LOG 0xA0
  pop {r4, pc}

// 1: IRQ1 (priority config[1]) pends IRQ2 (priority config[2]).
mode_nest:
  ldr r0, =config
  ldr r1, [r0, #4]
  ldr r2, [r0, #8]
  ldr r0, =IPR
  strb r1, [r0, #1]
  strb r2, [r0, #2]
  ldr r0, =ISER
  movs r1, #6
  str r1, [r0]
  ldr r0, =ISPR
  movs r1, #2
  str r1, [r0]
  isb
  LOG 7
  b .

  .thumb_func
  .global IRQ1_Handler
IRQ1_Handler:
  push {r4, lr}
  LOG 0xA1
  ldr r0, =ISPR
  movs r1, #4
  str r1, [r0]
  isb
  LOG 0xA2
  pop {r4, pc}

  .thumb_func
  .global IRQ2_Handler
IRQ2_Handler:
  push {r4, lr}
  LOG 0xB1
  ldr r0, [sp, #4]
  bl put
  pop {r4, pc}

// 2: a line pended under PRIMASK waits for CPSIE.
mode_primask:
  ldr r0, =ISER
  movs r1, #8
  str r1, [r0]
  cpsid i
  ldr r0, =ISPR
  str r1, [r0]
  isb
  movs r4, #50
1:
  subs r4, #1
  bne 1b
  ldr r0, =flag
  ldr r0, [r0]
  bl put
  cpsie i
  ldr r0, =flag
  ldr r0, [r0]
  bl put
  b .

  .thumb_func
  .global IRQ3_Handler
IRQ3_Handler:
  push {r4, lr}
  ldr r0, =flag
  movs r1, #1
  str r1, [r0]
  LOG 0xC3
  pop {r4, pc}

// 3: IRQ4 (0x40) and IRQ5 (0x80) pended under PRIMASK: IRQ5 tail-chains.
mode_chain:
  ldr r0, =IPR
  movs r1, #0x40
  strb r1, [r0, #4]
  movs r1, #0x80
  strb r1, [r0, #5]
  ldr r0, =ISER
  movs r1, #0x30
  cpsid i
  str r1, [r0]
  ldr r0, =ISPR
  str r1, [r0]
  cpsie i
  isb
  LOG 7
  b .

  .thumb_func
  .global IRQ4_Handler
IRQ4_Handler:
  push {r4, lr}
  LOG 0xD4
  add r0, sp, #8
  bl put
  ldr r0, [sp, #4]
  bl put
  pop {r4, pc}

  .thumb_func
  .global IRQ5_Handler
IRQ5_Handler:
  push {r4, lr}
  LOG 0xD5
  add r0, sp, #8
  bl put
  ldr r0, [sp, #4]
  bl put
  pop {r4, pc}

// 4: SP lowered by config[1] bytes, then IRQ6: the handler logs its frame
// address and the stacked xPSR; the thread logs SP before and after.
mode_pad:
  ldr r0, =config
  ldr r1, [r0, #4]
  mov r2, sp
  subs r2, r2, r1
  mov sp, r2
  mov r0, sp
  bl put
  ldr r0, =ISER
  movs r1, #0x40
  str r1, [r0]
  ldr r0, =ISPR
  str r1, [r0]
  isb
  mov r0, sp
  bl put
  b .

  .thumb_func
  .global IRQ6_Handler
IRQ6_Handler:
  push {r4, lr}
  add r0, sp, #8
  bl put
  ldr r0, [sp, #36]
  bl put
  pop {r4, pc}

// 5: SVC enters SVC_Handler and returns after the svc.
mode_svc:
  svc #1
  LOG 7
  b .

  .thumb_func
  .global SVC_Handler
SVC_Handler:
  push {r4, lr}
  LOG 0x5C
  ldr r0, [sp, #4]
  bl put
  pop {r4, pc}

// 6: the System Control Space reaches the board's models: CPUID (SCB),
// SysTick CALIB, and an NVIC priority written and read back.
mode_scs:
  ldr r0, =0xE000ED00
  ldr r0, [r0]
  bl put
  ldr r0, =0xE000E01C
  ldr r0, [r0]
  bl put
  ldr r3, =IPR
  movs r1, #0xA0
  strb r1, [r3, #7]
  ldrb r0, [r3, #7]
  bl put
  b .

// 7: sums i*i + i for i = 1..200 through nested calls while the test
// raises IRQ7 every few microseconds; the handler counts and clobbers.
mode_storm:
  ldr r0, =ISER
  movs r1, #0x80
  str r1, [r0]
  movs r4, #0
  movs r5, #0
1:
  adds r5, #1
  mov r0, r5
  bl square_plus
  adds r4, r4, r0
  cmp r5, #200
  bne 1b
  ldr r0, =result
  str r4, [r0]
  b .

  .thumb_func
square_plus:
  push {r6, lr}
  mov r6, r0
  bl square
  adds r0, r0, r6
  pop {r6, pc}

  .thumb_func
square:
  muls r0, r0, r0
  bx lr

// 8: 250 calls of a leaf that returns by bx lr, the loop closed by bne, while
// the test raises IRQ7: each iteration must make its call. The LDM gives the
// runner an alignment check (a code hook), after which Unicorn's PC lags
// behind along chained blocks.
mode_calls:
  ldr r0, =ISER
  movs r1, #0x80
  str r1, [r0]
  ldr r7, =flag
  ldm r7, {r0, r1}
  movs r5, #0
  movs r6, #0
1:
  bl leaf
  ldr r0, [r7]
  adds r5, #1
  cmp r5, #250
  bne 1b
  ldr r0, =result
  str r5, [r0]
  str r6, [r0, #8]
  b .

  .thumb_func
leaf:
  adds r6, #1
  bx lr

// 10: WFI sleeps until IRQ7 (raised by the test); the thread logs after it.
mode_wfi:
  ldr r0, =ISER
  movs r1, #0x80
  str r1, [r0]
  wfi
  LOG 0xE1
  b .

// 9: an IT block across a 4 KiB page, where a translated block ends inside
// it, under IRQ7: the interrupt waits for the block's end. The handler
// keeps the IT bits of every stacked xPSR.
mode_it:
  ldr r0, =ISER
  movs r1, #0x80
  str r1, [r0]
  movs r5, #0
  movs r6, #0
  b it_loop

  .thumb_func
  .global IRQ7_Handler
IRQ7_Handler:
  ldr r0, [sp, #28]
  ldr r1, =0x0600FC00
  ands r0, r1
  ldr r1, =it_seen
  ldr r2, [r1]
  orrs r2, r0
  str r2, [r1]
  ldr r0, =storm_count
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  movs r1, #0
  movs r2, #0
  movs r3, #0
  mov r12, r1
  cmp r1, #1
  bx lr

  .ltorg

  .section .text.straddle, "ax", %progbits
  .balign 4096
  .space 4096 - 8
it_loop:
  adds r5, #1
  lsls r0, r5, #31
  nop
  ittee ne
  addne r6, #1    // first word of the next page
  addne r6, #2
  addeq r6, #4
  addeq r6, #8
  cmp r5, #200
  bne it_loop
  ldr r0, =result
  str r6, [r0]
  b .
  .ltorg

  .bss
  .balign 4
  .global config, frame_copy, flag
config: .space 16
frame_copy: .space 36
flag: .space 4
  .global result, storm_count
result: .space 4
storm_count: .space 4
  .global calls
calls: .space 4
  .global it_seen
it_seen: .space 4
