# Regenerates the font tables into WORK and compares them byte for byte with COMMITTED.
# cmake -DGENERATOR=... -DCOMMITTED=... -DWORK=... -P check_tables.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${GENERATOR}" --out "${WORK}" --sheets "${WORK}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zelvik3-fontgen failed (${result})")
endif()
set(stale "")
foreach(module Arial16 TimesNewRoman12 lucidaConsole10)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${module}.cpp" "${COMMITTED}/${module}.cpp"
    RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale "${module}.cpp")
  endif()
  if(NOT EXISTS "${WORK}/${module}.png")
    message(FATAL_ERROR "no glyph sheet ${module}.png written")
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "stale font tables: ${stale}\n"
          "compare with ${WORK}, then run tools/fontgen/regenerate.sh")
endif()
message(STATUS "font tables match the generator; glyph sheets in ${WORK}")
