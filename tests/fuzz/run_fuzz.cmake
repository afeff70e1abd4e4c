# Builds the host-link fuzz target with clang and runs it for a bounded time.
# -D SOURCE=<this folder> -D BINARY=<work folder> -D SECONDS=<n>
find_program(CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT CLANGXX)
  message("SKIP: no clang++ with libFuzzer; the host-link fuzz target was not built")
  cmake_language(EXIT 77)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/standalone -B ${BINARY} -G Ninja
                        -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=Debug
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz target failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j2 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()
# Fresh corpus each run, seeded from the committed frames.
file(REMOVE_RECURSE ${BINARY}/corpus)
file(COPY ${SOURCE}/corpus/ DESTINATION ${BINARY}/corpus)
execute_process(COMMAND ${BINARY}/host_link_fuzz -max_total_time=${SECONDS} -timeout=30
                        -max_len=600 -seed=1 -print_final_stats=1 ${BINARY}/corpus
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host-link fuzz target failed (status ${rc})")
endif()
