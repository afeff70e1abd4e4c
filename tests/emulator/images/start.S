// Start-up shared by the test images: vector table, reset, default handlers,
// a hard-fault handler that keeps the stacked frame, and the stack.
  .syntax unified
  .cpu cortex-m3
  .thumb

  .section .isr_vector, "a"
  .word pulStack + 1020
  .word Reset_Handler
  .word NMI_Handler
  .word HardFault_Handler
  .word Default_Handler   // MemManage
  .word Default_Handler   // BusFault
  .word Default_Handler   // UsageFault
  .word 0, 0, 0, 0
  .word SVC_Handler
  .word Default_Handler   // DebugMon
  .word 0
  .word Default_Handler   // PendSV
  .word Default_Handler   // SysTick
  .word IRQ0_Handler, IRQ1_Handler, IRQ2_Handler, IRQ3_Handler
  .word IRQ4_Handler, IRQ5_Handler, IRQ6_Handler, IRQ7_Handler

  .text
  .thumb_func
  .global Reset_Handler
Reset_Handler:
  bl main
  b .

  .thumb_func
  .global Default_Handler
Default_Handler:
  b .

  .weak NMI_Handler, SVC_Handler
  .thumb_set NMI_Handler, Default_Handler
  .thumb_set SVC_Handler, Default_Handler
  .weak IRQ0_Handler, IRQ1_Handler, IRQ2_Handler, IRQ3_Handler
  .weak IRQ4_Handler, IRQ5_Handler, IRQ6_Handler, IRQ7_Handler
  .thumb_set IRQ0_Handler, Default_Handler
  .thumb_set IRQ1_Handler, Default_Handler
  .thumb_set IRQ2_Handler, Default_Handler
  .thumb_set IRQ3_Handler, Default_Handler
  .thumb_set IRQ4_Handler, Default_Handler
  .thumb_set IRQ5_Handler, Default_Handler
  .thumb_set IRQ6_Handler, Default_Handler
  .thumb_set IRQ7_Handler, Default_Handler

// Keeps the eight stacked words and the handler's LR, counts entries.
  .thumb_func
  .global HardFault_Handler
HardFault_Handler:
  ldr r0, =fault_frame
  mov r1, sp
  ldm r1, {r2, r3}
  stm r0!, {r2, r3}
  ldr r2, [r1, #8]
  ldr r3, [r1, #12]
  stm r0!, {r2, r3}
  ldr r2, [r1, #16]
  ldr r3, [r1, #20]
  stm r0!, {r2, r3}
  ldr r2, [r1, #24]
  ldr r3, [r1, #28]
  stm r0!, {r2, r3}
  str lr, [r0]
  ldr r0, =fault_count
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  b .

// put: appends r0 to the log; clobbers r1, r2.
  .thumb_func
  .global put
put:
  ldr r1, =log_n
  ldr r2, [r1]
  adds r2, #1
  str r2, [r1]
  ldr r1, =log
  subs r2, #1
  str r0, [r1, r2, lsl #2]
  bx lr

  .bss
  .balign 4
  .global fault_frame, fault_count, log, log_n
fault_frame: .space 36
fault_count: .space 4
log_n: .space 4
log: .space 64

  .section .stack, "aw", %nobits
  .balign 4
  .global pulStack
  .type pulStack, %object
  .size pulStack, 1024
pulStack: .space 1024
