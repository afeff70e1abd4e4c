# Reads the defined symbols of an ELF file with nm: for each symbol NAME sets
# SYM_<NAME> to its address and SYMSIZE_<NAME> to its size (both decimal; the size
# only when nm reports one). For use in -P scripts.
cmake_minimum_required(VERSION 3.25)
function(zelvik3_read_symbols nm elf)
  execute_process(COMMAND "${nm}" -S --defined-only "${elf}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${elf}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9a-f]+) ([0-9a-f]+ )?[A-Za-z] ([^ ]+)$")
      set(name "${CMAKE_MATCH_3}")
      math(EXPR address "0x${CMAKE_MATCH_1}")
      set(SYM_${name} ${address} PARENT_SCOPE)
      if(CMAKE_MATCH_2)
        string(STRIP "${CMAKE_MATCH_2}" size)
        math(EXPR size "0x${size}")
        set(SYMSIZE_${name} ${size} PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()

# Fails unless every named symbol was found.
function(zelvik3_require_symbols)
  foreach(name IN LISTS ARGN)
    if(NOT DEFINED SYM_${name})
      message(FATAL_ERROR "symbol ${name} missing from the image")
    endif()
  endforeach()
endfunction()
