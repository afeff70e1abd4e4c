# The flash image Zelvik3 for the STM32F103 and the deliverable relocatable objects.
# Included by firmware/CMakeLists.txt in the target build (FW_SOURCES, FW_INCLUDES,
# FW_WARNINGS come from there). Everything lands in build/<preset>/deliverables/:
# Zelvik3.elf, .bin, .hex, .map, Zelvik3.size.txt and the objects named below.

set(ZELVIK3_OUT ${CMAKE_BINARY_DIR}/deliverables)
set(ZELVIK3_LINKER_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/cmsis_boot/stm32f103x8.ld)
set(ZELVIK3_STARTUP ${CMAKE_CURRENT_SOURCE_DIR}/cmsis_boot/startup/startup_stm32f10x_md.cpp)
# The image's size when this was first set (46,528 B) plus half a per cent, so that growth is a
# decision; not a cache entry, so that a build folder configured earlier cannot keep a
# larger one.
set(ZELVIK3_FLASH_BUDGET 46760)
set(ZELVIK3_RAM_BUDGET 20480 CACHE STRING "Largest static RAM (data + bss + stack) in bytes")

# Modules delivered as relocatable objects, each from the firmware source of its name
# (FW_SOURCES is a CONFIGURE_DEPENDS glob); one whose source has gone stops the build.
set(ZELVIK3_DELIVERABLES
    hx8352 hx8352_GPIO GUI_elements FillTriangle EPM570_Registers main eeprom_WR_RD
    Meas_Menu Digit_Trig_Menu TimeScale_Menu)
# Delivered, but not part of the image.
set(ZELVIK3_UNLINKED TimeScale_Menu)

# The image is optimised across modules at link time. The objects stay fat (real ARM code
# beside the intermediate form), so a delivered .o links without LTO as before. One
# partition: the link's stack-usage file is then always Zelvik3.elf.ltrans0.ltrans.su.
# -fno-ipa-reference-addressable: a global the firmware never writes stays a variable in
# RAM (as without the optimiser, some 1 KB dearer), so the debugger can still set it.
set(ZELVIK3_LTO -flto -ffat-lto-objects)
# Code generation for size beyond -Os, each flag kept for what it saves in the image
# (672 B in all when they were set): no blocks copied to thread
# jumps, no second scheduling pass, no partial inlining, no spills around calls, no
# inlining of a function for having one caller (also shortens the deepest stack chain),
# no tail calls, tail merging, shrink-wrapping or if-conversion. The link-time optimiser
# keeps each function's own options, so the files the drawing loop and the trigger marks
# run in keep plain -Os: with these flags there the bench's passes dropped up to 3.5 %.
set(ZELVIK3_SIZE_FLAGS
    --param=max-jump-thread-duplication-stmts=0 -fno-schedule-insns2 -fno-partial-inlining
    -fno-caller-saves -fno-inline-functions-called-once -fno-optimize-sibling-calls
    -fno-tree-tail-merge -fno-shrink-wrap -fno-if-conversion)
# -Os as it is (15: GCC's default).
set(ZELVIK3_SPEED_FLAGS
    --param=max-jump-thread-duplication-stmts=15 -fschedule-insns2 -fpartial-inlining
    -fcaller-saves -finline-functions-called-once -foptimize-sibling-calls
    -ftree-tail-merge -fshrink-wrap -fif-conversion)
set(ZELVIK3_HOT_SOURCES
    src/Processing_and_output.cpp graphics/Graphics_Primitive.cpp
    src/Trig_Menu.cpp)
list(TRANSFORM ZELVIK3_HOT_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
set_source_files_properties(${ZELVIK3_HOT_SOURCES} PROPERTIES COMPILE_OPTIONS "${ZELVIK3_SPEED_FLAGS}")
list(APPEND ZELVIK3_LTO ${ZELVIK3_SIZE_FLAGS})

function(zelvik3_firmware_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${FW_INCLUDES})
  target_link_libraries(${name} PRIVATE zelvik3_platform)
  target_compile_options(${name} PRIVATE ${FW_WARNINGS} ${ZELVIK3_LTO})
endfunction()

set(zelvik3_app_sources ${FW_SOURCES})
set(zelvik3_linked_objects)
set(zelvik3_delivered_files)
set(ZELVIK3_PRESENT_DELIVERABLES)
foreach(name IN LISTS ZELVIK3_DELIVERABLES)
  set(source "")
  foreach(candidate IN LISTS FW_SOURCES)
    get_filename_component(stem "${candidate}" NAME_WE)
    if(stem STREQUAL name)
      set(source "${candidate}")
    endif()
  endforeach()
  if(NOT source)
    message(FATAL_ERROR "deliverable ${name}: no firmware source ${name}.cpp (renamed or "
                        "removed? update ZELVIK3_DELIVERABLES)")
  endif()
  list(REMOVE_ITEM zelvik3_app_sources "${source}")
  zelvik3_firmware_objects(zelvik3_obj_${name} "${source}")
  if(NOT name IN_LIST ZELVIK3_UNLINKED)
    list(APPEND zelvik3_linked_objects zelvik3_obj_${name})
  endif()
  set(delivered ${ZELVIK3_OUT}/${name}.o)
  add_custom_command(
    OUTPUT ${delivered}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:zelvik3_obj_${name}> ${delivered}
    DEPENDS $<TARGET_OBJECTS:zelvik3_obj_${name}>
    COMMENT "Deliverable object ${name}.o"
    VERBATIM)
  list(APPEND zelvik3_delivered_files ${delivered})
  list(APPEND ZELVIK3_PRESENT_DELIVERABLES ${name})
endforeach()
# A module that was renamed or removed leaves no object behind.
file(GLOB zelvik3_old_objects ${ZELVIK3_OUT}/*.o)
foreach(old IN LISTS zelvik3_old_objects)
  get_filename_component(stem "${old}" NAME_WE)
  if(NOT stem IN_LIST ZELVIK3_PRESENT_DELIVERABLES)
    file(REMOVE "${old}")
  endif()
endforeach()

# For the tests in tests/target.
set_property(GLOBAL PROPERTY ZELVIK3_PRESENT_DELIVERABLES ${ZELVIK3_PRESENT_DELIVERABLES})
set_property(GLOBAL PROPERTY ZELVIK3_UNLINKED ${ZELVIK3_UNLINKED})
set_property(GLOBAL PROPERTY ZELVIK3_OUT ${ZELVIK3_OUT})

zelvik3_firmware_objects(zelvik3_app ${zelvik3_app_sources})
target_compile_options(zelvik3_platform PRIVATE ${ZELVIK3_LTO})
# The start-up file stays plain code: it defines memcpy, memset and the other functions
# that code generation calls on its own after the link-time optimiser has dropped every
# definition nobody named.
zelvik3_firmware_objects(zelvik3_startup ${ZELVIK3_STARTUP})
target_compile_options(zelvik3_startup PRIVATE -fno-lto)

set(zelvik3_image_objects zelvik3_startup zelvik3_app ${zelvik3_linked_objects} zelvik3_platform)
add_executable(Zelvik3 $<TARGET_OBJECTS:zelvik3_startup>)
set_target_properties(Zelvik3 PROPERTIES
  SUFFIX .elf
  LINKER_LANGUAGE CXX
  RUNTIME_OUTPUT_DIRECTORY ${ZELVIK3_OUT}
  LINK_DEPENDS ${ZELVIK3_LINKER_SCRIPT})
target_link_libraries(Zelvik3 PRIVATE ${zelvik3_image_objects})

# Every object of the image, and the link flags, for the link probes in tests/target.
set(probe_objects "")
foreach(lib IN LISTS zelvik3_image_objects)
  list(APPEND probe_objects "$<JOIN:$<TARGET_OBJECTS:${lib}>,|>")
endforeach()
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
# '|'-separated: a test command's list would fall apart at each ';'.
list(JOIN probe_objects "|" probe_objects)
set_property(GLOBAL PROPERTY ZELVIK3_PROBE_OBJECTS "${probe_objects}")
set_property(GLOBAL PROPERTY ZELVIK3_LINK_COMMAND
  "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_EXE_LINKER_FLAGS} -T${ZELVIK3_LINKER_SCRIPT}")
target_link_options(Zelvik3 PRIVATE
  -flto -flto-partition=one -fno-ipa-reference-addressable
  -T${ZELVIK3_LINKER_SCRIPT}
  -Wl,-Map=${ZELVIK3_OUT}/Zelvik3.map,--cref)

set(zelvik3_elf $<TARGET_FILE:Zelvik3>)
add_custom_command(
  OUTPUT ${ZELVIK3_OUT}/Zelvik3.bin ${ZELVIK3_OUT}/Zelvik3.hex
  COMMAND ${CMAKE_OBJCOPY} -O binary ${zelvik3_elf} ${ZELVIK3_OUT}/Zelvik3.bin
  COMMAND ${CMAKE_OBJCOPY} -O ihex ${zelvik3_elf} ${ZELVIK3_OUT}/Zelvik3.hex
  DEPENDS Zelvik3
  COMMENT "Flash image Zelvik3.bin and Zelvik3.hex"
  VERBATIM)

# The report is written only when the image fits, so a failed check runs again.
add_custom_command(
  OUTPUT ${ZELVIK3_OUT}/Zelvik3.size.txt
  COMMAND ${CMAKE_COMMAND}
    -DELF=${zelvik3_elf}
    -DNM=${CMAKE_NM}
    -DFLASH_BUDGET=${ZELVIK3_FLASH_BUDGET}
    -DRAM_BUDGET=${ZELVIK3_RAM_BUDGET}
    -DSTACK_USAGE_DIR=${CMAKE_BINARY_DIR}
    "-DFRAME_DIRS=${ZELVIK3_OUT}|${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/zelvik3_startup.dir"
    -DOBJDUMP=${CMAKE_OBJDUMP}
    -DREPORT=${ZELVIK3_OUT}/Zelvik3.size.txt
    -P ${PROJECT_SOURCE_DIR}/cmake/size_report.cmake
  DEPENDS Zelvik3 ${PROJECT_SOURCE_DIR}/cmake/size_report.cmake
          ${PROJECT_SOURCE_DIR}/cmake/stack_chain.py
  COMMENT "Size report and budget check"
  VERBATIM)

add_custom_target(zelvik3_image ALL
  DEPENDS ${ZELVIK3_OUT}/Zelvik3.bin ${ZELVIK3_OUT}/Zelvik3.hex ${ZELVIK3_OUT}/Zelvik3.size.txt
          ${zelvik3_delivered_files})
