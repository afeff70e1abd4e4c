# Cross toolchain for the STM32F103 (Cortex-M3): Debian's gcc-arm-none-eabi with
# newlib-nano. Used by the `target` preset.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(ZELVIK3_ARM_GXX arm-none-eabi-g++)
if(NOT ZELVIK3_ARM_GXX)
  message(FATAL_ERROR "arm-none-eabi-g++ not found: run scripts/setup.sh "
                      "(Debian packages gcc-arm-none-eabi, libnewlib-arm-none-eabi, "
                      "libstdc++-arm-none-eabi-newlib)")
endif()
get_filename_component(ZELVIK3_ARM_BIN "${ZELVIK3_ARM_GXX}" DIRECTORY)

set(CMAKE_C_COMPILER ${ZELVIK3_ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER ${ZELVIK3_ARM_BIN}/arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER ${ZELVIK3_ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_OBJCOPY ${ZELVIK3_ARM_BIN}/arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE ${ZELVIK3_ARM_BIN}/arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_NM ${ZELVIK3_ARM_BIN}/arm-none-eabi-nm CACHE FILEPATH "")
set(CMAKE_READELF ${ZELVIK3_ARM_BIN}/arm-none-eabi-readelf CACHE FILEPATH "")

# Compiler checks cannot link without our start-up file and linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# nano.specs also selects newlib-nano's headers, so it goes on the compile line too.
set(ZELVIK3_ARM_CPU "-mcpu=cortex-m3 -mthumb --specs=nano.specs")
# -g: the debugger (zelvik3-sim --gdb, or a probe) shows sources and types; the
# image itself does not change.
set(ZELVIK3_ARM_COMMON
    "${ZELVIK3_ARM_CPU} -g -ffunction-sections -fdata-sections -fstack-usage")
set(CMAKE_C_FLAGS_INIT "${ZELVIK3_ARM_COMMON}")
set(CMAKE_ASM_FLAGS_INIT "${ZELVIK3_ARM_CPU}")
# One thread and no exit: local statics need no guard.
set(CMAKE_CXX_FLAGS_INIT
    "${ZELVIK3_ARM_COMMON} -fno-exceptions -fno-rtti -fno-threadsafe-statics")

# No heap. Direct use of the allocator is a link error: every call to malloc, calloc,
# realloc, free, memalign or aligned_alloc (operator new/delete reach malloc/free) is
# redirected to a __wrap_ symbol that nobody defines, so the link fails with
# "undefined reference to `__wrap_malloc'". newlib-nano's sprintf still refers to the
# allocator internally (only for growing asprintf buffers, never for sprintf), so the
# library's _sbrk_r needs an _sbrk: the start-up file's one always refuses, the heap
# has size zero.
set(ZELVIK3_NO_HEAP "")
foreach(fn malloc calloc realloc free memalign aligned_alloc posix_memalign)
  string(APPEND ZELVIK3_NO_HEAP " -Wl,--wrap=${fn}")
endforeach()
# The reset handler is our own, so no crt0 and no crti/crtn. (The link line also carries
# the compile flags, nano.specs among them.)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostartfiles -Wl,--gc-sections -Wl,--print-memory-usage${ZELVIK3_NO_HEAP}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
