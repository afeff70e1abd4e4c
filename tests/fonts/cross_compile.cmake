# Builds the font modules for the Cortex-M3 and checks that they hold no writable data: the
# tables belong in flash.
# cmake -DCXX=arm-none-eabi-g++ -DSIZE=arm-none-eabi-size -DSOURCES=a.cpp;b.cpp -DWORK=dir -P ...
file(MAKE_DIRECTORY "${WORK}")
foreach(src ${SOURCES})
  get_filename_component(stem "${src}" NAME_WE)
  set(obj "${WORK}/${stem}.o")
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fno-exceptions -fno-rtti -mcpu=cortex-m3 -mthumb -Os
            -Wall -Wextra -Werror -c "${src}" -o "${obj}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${stem}.cpp does not build for the target")
  endif()
  execute_process(COMMAND "${SIZE}" -A "${obj}" OUTPUT_VARIABLE sections RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot read the sections of ${obj}")
  endif()
  string(REGEX MATCH "\n\\.data[ \t]+([0-9]+)" data "${sections}")
  set(data_bytes "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n\\.bss[ \t]+([0-9]+)" bss "${sections}")
  set(bss_bytes "${CMAKE_MATCH_1}")
  if((data_bytes AND NOT data_bytes EQUAL 0) OR (bss_bytes AND NOT bss_bytes EQUAL 0))
    message(FATAL_ERROR "${stem}.cpp puts data in RAM:\n${sections}")
  endif()
endforeach()
