# Size report of the flash image and the budget check.
# cmake -DELF=Zelvik3.elf -DNM=arm-none-eabi-nm -DFLASH_BUDGET=65536 -DRAM_BUDGET=20480
#       [-DSTACK_USAGE_DIR=dir [-DOBJDUMP=arm-none-eabi-objdump] [-DSTACK_LIMIT=bytes]]
#       [-DFRAME_DIRS=dir|dir] [-DREPORT=Zelvik3.size.txt] -P size_report.cmake
# Fails when the image exceeds a budget, or when the worst stack chain exceeds the
# stack (STACK_LIMIT, default the stack's size); the report file is written only when
# it fits.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/elf_symbols.cmake)

if(REPORT)
  file(REMOVE "${REPORT}")
endif()
zelvik3_read_symbols("${NM}" "${ELF}")
zelvik3_require_symbols(_flash_end _sdata _edata _sbss _ebss pulStack _ram_end
                        __init_array_start __init_array_end __preinit_array_start
                        __preinit_array_end)

math(EXPR flash "${SYM__flash_end} - 0x08000000")
math(EXPR data "${SYM__edata} - ${SYM__sdata}")
math(EXPR bss "${SYM__ebss} - ${SYM__sbss}")
set(stack ${SYMSIZE_pulStack})
math(EXPR ram "${SYM__ram_end} - 0x20000000")
math(EXPR pad "${ram} - ${data} - ${bss} - ${stack}")
math(EXPR ctors "(${SYM___init_array_end} - ${SYM___init_array_start} + ${SYM___preinit_array_end} - ${SYM___preinit_array_start}) / 4")

function(percent used budget out)
  math(EXPR tenths "${used} * 1000 / ${budget}")
  math(EXPR whole "${tenths} / 10")
  math(EXPR frac "${tenths} % 10")
  set(${out} "${whole}.${frac} %" PARENT_SCOPE)
endfunction()
percent(${flash} ${FLASH_BUDGET} flash_pct)
percent(${ram} ${RAM_BUDGET} ram_pct)

function(column value width out)
  string(LENGTH "${value}" len)
  math(EXPR fill "${width} - ${len}")
  if(fill LESS 0)
    set(fill 0)
  endif()
  string(REPEAT " " ${fill} spaces)
  set(${out} "${spaces}${value}" PARENT_SCOPE)
endfunction()
foreach(v flash data bss stack ram FLASH_BUDGET RAM_BUDGET)
  column("${${v}}" 7 c_${v})
endforeach()

set(report "Zelvik3 size (bytes)
  flash ${c_flash} of ${c_FLASH_BUDGET}  (${flash_pct})
  RAM   ${c_ram} of ${c_RAM_BUDGET}  (${ram_pct})
    data  ${c_data}
    bss   ${c_bss}
    stack ${c_stack}")
if(pad GREATER 0)
  string(APPEND report "  (+${pad} alignment)")
endif()
string(APPEND report "\n  static constructors: ${ctors}")

# The largest single frame from -fstack-usage; the 1 KiB stack must hold the deepest
# call chain, which the emulator's watermark measures. FRAME_DIRS (default
# STACK_USAGE_DIR): the folders ('|'-separated) whose .su files describe the image's
# code, the link-time optimiser's file among them; a module's own file describes its
# stand-alone code, which the image does not hold.
if(STACK_USAGE_DIR)
  if(NOT FRAME_DIRS)
    set(FRAME_DIRS "${STACK_USAGE_DIR}")
  endif()
  string(REPLACE "|" ";" frame_dirs "${FRAME_DIRS}")
  set(su_files "")
  foreach(dir IN LISTS frame_dirs)
    file(GLOB_RECURSE found "${dir}/*.su")
    list(APPEND su_files ${found})
  endforeach()
  set(worst 0)
  set(worst_name "")
  set(dynamic "")
  foreach(su IN LISTS su_files)
    file(STRINGS "${su}" rows)
    foreach(row IN LISTS rows)
      if(row MATCHES "^(.*)\t([0-9]+)\t(.*)$")
        if(CMAKE_MATCH_2 GREATER worst)
          set(worst ${CMAKE_MATCH_2})
          set(worst_name "${CMAKE_MATCH_1}")
        endif()
        if(CMAKE_MATCH_3 MATCHES "^dynamic$")
          list(APPEND dynamic "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
  endforeach()
  if(worst_name)
    string(REGEX REPLACE "^.*/" "" worst_name "${worst_name}")
    string(APPEND report "\n  largest stack frame: ${worst} (${worst_name})")
  endif()
  foreach(fn IN LISTS dynamic)
    string(REGEX REPLACE "^.*/" "" fn "${fn}")
    string(APPEND report "\n  unbounded stack frame: ${fn}")
  endforeach()
endif()

# The worst stack: the thread's deepest chain of direct calls with the deepest
# handler's on top of it and the 32-byte exception frame between them, and with
# the interrupts nested as their priority groups allow (cmake/stack_chain.py);
# the larger must fit.
set(chain_total "")
if(STACK_USAGE_DIR AND OBJDUMP)
  if(NOT STACK_LIMIT)
    set(STACK_LIMIT ${stack})
  endif()
  find_program(PYTHON3 NAMES python3)
  if(NOT PYTHON3)
    message(FATAL_ERROR "the stack chain needs python3 (scripts/setup.sh installs it)")
  endif()
  execute_process(COMMAND "${PYTHON3}" ${CMAKE_CURRENT_LIST_DIR}/stack_chain.py "${ELF}"
                          "${STACK_USAGE_DIR}" "${OBJDUMP}" "${NM}"
                  OUTPUT_VARIABLE chain ERROR_VARIABLE chain_err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the stack chain could not be worked out:\n${chain_err}")
  endif()
  foreach(key direct_thread direct_handler direct_total pointers_thread pointers_handler
              pointers_total direct_thread_chain direct_handler_chain recursive
              direct_nested_handlers direct_nested_total direct_nested_chain
              pointers_nested_total)
    string(REGEX MATCH "(^|\n)${key} ([^\n]*)" _ "${chain}")
    set(${key} "${CMAKE_MATCH_2}")
  endforeach()
  set(chain_total ${direct_total})
  if(direct_nested_total GREATER chain_total)
    set(chain_total ${direct_nested_total})
  endif()
  string(APPEND report "\n  worst stack chain: thread ${direct_thread} + handler ${direct_handler}"
                       " + exception frame 32 = ${direct_total} of ${STACK_LIMIT}"
                       "\n    thread:  ${direct_thread_chain}"
                       "\n    handler: ${direct_handler_chain}"
                       "\n  with every pointer call reaching any address-taken function"
                       " (a coarse upper estimate): ${pointers_thread} + ${pointers_handler}"
                       " + 32 = ${pointers_total}"
                       "\n  worst nested chain (the deepest handler of each pre-emption group,"
                       " one on another): thread ${direct_thread} + ${direct_nested_handlers} ="
                       " ${direct_nested_total} of ${STACK_LIMIT}"
                       "\n    handlers, each with its exception frame: ${direct_nested_chain}"
                       "\n    with pointer calls followed: ${pointers_nested_total}")
  if(NOT recursive STREQUAL "none")
    string(APPEND report "\n  recursion, not bounded by the chain: ${recursive}")
  endif()
endif()

message(STATUS "${report}")

set(failures "")
if(chain_total AND chain_total GREATER STACK_LIMIT)
  string(APPEND failures "\n  worst stack chain ${chain_total} bytes exceeds the stack of ${STACK_LIMIT}")
endif()
if(flash GREATER FLASH_BUDGET)
  string(APPEND failures "\n  flash image ${flash} bytes exceeds the budget of ${FLASH_BUDGET}")
endif()
if(ram GREATER RAM_BUDGET)
  string(APPEND failures "\n  static RAM ${ram} bytes (data + bss + stack) exceeds the budget of ${RAM_BUDGET}")
endif()
if(failures)
  message(FATAL_ERROR "Zelvik3 does not fit:${failures}")
endif()
if(REPORT)
  file(WRITE "${REPORT}" "${report}\n")
endif()
