# Runs the size report with a budget the image cannot meet and checks that it fails,
# naming the budget.
# cmake -DELF=... -DNM=... -DFLASH_BUDGET=n -DRAM_BUDGET=n -DMESSAGE=regex
#       [-DSTACK_USAGE_DIR=dir -DOBJDUMP=... -DSTACK_LIMIT=n] -P ...
cmake_minimum_required(VERSION 3.25)
set(chain_args "")
if(STACK_USAGE_DIR)
  set(chain_args -DSTACK_USAGE_DIR=${STACK_USAGE_DIR} -DOBJDUMP=${OBJDUMP} -DSTACK_LIMIT=${STACK_LIMIT})
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DELF=${ELF} -DNM=${NM} -DFLASH_BUDGET=${FLASH_BUDGET}
          -DRAM_BUDGET=${RAM_BUDGET} ${chain_args}
          -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/size_report.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the budget check passed with flash ${FLASH_BUDGET}, RAM ${RAM_BUDGET}:\n${out}")
endif()
if(NOT "${err}" MATCHES "${MESSAGE}")
  message(FATAL_ERROR "the budget check failed without saying '${MESSAGE}':\n${out}${err}")
endif()
