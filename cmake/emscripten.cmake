# Emscripten (Debian's `emscripten`) for the browser build: the firmware, the
# board and the simulator's script core as one WebAssembly module. Used by the
# `web` preset.
find_program(ZELVIK3_EM_CONFIG em-config)
if(NOT ZELVIK3_EM_CONFIG)
  message(FATAL_ERROR "em-config not found: run scripts/setup.sh (Debian package emscripten)")
endif()
execute_process(COMMAND ${ZELVIK3_EM_CONFIG} EMSCRIPTEN_ROOT OUTPUT_VARIABLE ZELVIK3_EM_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ZELVIK3_EM_RC)
if(NOT ZELVIK3_EM_RC EQUAL 0 OR NOT EXISTS "${ZELVIK3_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "em-config gave no usable EMSCRIPTEN_ROOT (${ZELVIK3_EM_ROOT})")
endif()
include(${ZELVIK3_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
