# Compiles a probe and links it beside the whole image (its function zelvik3_probe kept
# as an extra root), with the image's own flags and linker script, and checks whether the
# link succeeds.
# cmake -DCXX=... -DFLAGS="..." -DOBJECTS="a.obj|b.obj" -DINCLUDES="dir|dir" -DPROBE=x.cpp
#       -DWORK=dir -DEXPECT=links|fails [-DMESSAGE=regex] -P link_probe.cmake
cmake_minimum_required(VERSION 3.25)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(stem "${PROBE}" NAME_WE)
execute_process(
  COMMAND "${CXX}" ${flags} ${include_flags} "${PROBE}" ${OBJECTS} -Wl,--undefined=zelvik3_probe
          -o "${WORK}/${stem}.elf"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "links")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${stem} does not link:\n${out}${err}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${stem} links, but must not")
elseif(MESSAGE AND NOT "${err}" MATCHES "${MESSAGE}")
  message(FATAL_ERROR "${stem} fails for another reason than '${MESSAGE}':\n${err}")
endif()
