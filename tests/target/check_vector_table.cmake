# Reads the vector table out of the built image and checks it word by word.
# cmake -DELF=Zelvik3.elf -DNM=arm-none-eabi-nm -DOBJCOPY=arm-none-eabi-objcopy
#       -DWORK=dir -P check_vector_table.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/elf_symbols.cmake)

# One entry per word: a handler symbol, 0 for a reserved word, a literal value, or
# @sp for the initial stack pointer. NAME*N stands for N words.
set(expected
  @sp                                                  # 0
  Reset_Handler NMI_Handler HardFault_Handler          # 1-3
  MemManage_Handler BusFault_Handler UsageFault_Handler  # 4-6
  0*4                                                  # 7-10
  SVC_Handler DebugMon_Handler 0                       # 11-13
  PendSV_Handler SysTick_Handler                       # 14-15
  Default_Handler*18                                   # 16-33: IRQ 0-17
  ADC1_2_IRQHandler                                    # 34: IRQ 18
  Default_Handler*9                                    # 35-43: IRQ 19-27
  TIM2_IRQHandler                                      # 44: IRQ 28
  Default_Handler                                      # 45: IRQ 29, TIM3
  TIM4_IRQHandler                                      # 46: IRQ 30
  Default_Handler                                      # 47: IRQ 31, I2C1 event
  I2C1_ER_IRQHandler                                   # 48: IRQ 32
  Default_Handler*4                                    # 49-52: IRQ 33-36
  USART1_IRQHandler                                    # 53: IRQ 37
  Default_Handler*5                                    # 54-58: IRQ 38-42
  0*7                                                  # 59-65
  0xF108F85F)                                          # 66

set(failures "")
macro(fail text)
  string(APPEND failures "\n  ${text}")
endmacro()
macro(hex value out)
  math(EXPR ${out} "${value}" OUTPUT_FORMAT HEXADECIMAL)
endmacro()

set(words "")
foreach(entry IN LISTS expected)
  if(entry MATCHES "^(.+)\\*([0-9]+)$")
    foreach(i RANGE 1 ${CMAKE_MATCH_2})
      list(APPEND words "${CMAKE_MATCH_1}")
    endforeach()
  else()
    list(APPEND words "${entry}")
  endif()
endforeach()
list(LENGTH words count)
if(NOT count EQUAL 67)
  message(FATAL_ERROR "the expected table itself has ${count} words")
endif()

zelvik3_read_symbols("${NM}" "${ELF}")
zelvik3_require_symbols(g_pfnVectors pulStack _ebss Reset_Handler Default_Reset_Handler
                        Default_Handler)

if(NOT SYM_g_pfnVectors EQUAL 0x08000000)
  hex(${SYM_g_pfnVectors} at)
  fail("g_pfnVectors at ${at}, not at the start of flash 0x08000000")
endif()
if(NOT SYMSIZE_g_pfnVectors EQUAL 268)
  fail("g_pfnVectors holds ${SYMSIZE_g_pfnVectors} bytes, not 67 words")
endif()
if(NOT SYM_Reset_Handler EQUAL SYM_Default_Reset_Handler)
  fail("Reset_Handler is not an alias of Default_Reset_Handler")
endif()
if(NOT SYMSIZE_pulStack EQUAL 1024)
  fail("pulStack holds ${SYMSIZE_pulStack} bytes, not 256 words")
endif()
if(SYM_pulStack LESS SYM__ebss)
  fail("pulStack does not follow the zero-initialised data")
endif()

file(MAKE_DIRECTORY "${WORK}")
set(raw "${WORK}/isr_vector.bin")
execute_process(COMMAND "${OBJCOPY}" -O binary -j .isr_vector "${ELF}" "${raw}"
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot extract .isr_vector: ${errors}")
endif()
file(READ "${raw}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR section_words "${digits} / 8")
if(NOT section_words EQUAL 67)
  fail(".isr_vector holds ${section_words} words, not 67")
endif()

math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET words ${i} name)
  math(EXPR at "${i} * 8")
  if(at GREATER_EQUAL digits)
    break()
  endif()
  string(SUBSTRING "${bytes}" ${at} 8 le)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" word "${le}")
  math(EXPR actual "${word}")
  if(name STREQUAL "@sp")
    math(EXPR want "${SYM_pulStack} + 1020")
    set(what "the address of pulStack's last word, ")
    math(EXPR misaligned "${actual} % 8")
    if(misaligned)
      fail("word 0: initial stack pointer ${word} is not 8-byte aligned")
    endif()
  elseif(name MATCHES "^(0|0x[0-9A-Fa-f]+)$")
    math(EXPR want "${name}")
    set(what "")
  else()
    if(NOT DEFINED SYM_${name})
      fail("word ${i}: ${name} is not in the image")
      continue()
    endif()
    # Thumb code: the core needs bit 0 set in every vector.
    math(EXPR want "${SYM_${name}} | 1")
    set(what "${name}, ")
  endif()
  if(NOT actual EQUAL want)
    hex(${want} want_hex)
    fail("word ${i}: ${word}, expected ${what}${want_hex}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "vector table of ${ELF}:${failures}")
endif()
message(STATUS "vector table: 67 words as expected")
