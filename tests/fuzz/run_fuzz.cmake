# Builds the host-link fuzz targets with clang and runs them: the fast one of
# the receiver and the decoder for a number of inputs, the whole-board one for
# a bounded time.
# -D SOURCE=<this folder> -D BINARY=<work folder> -D SECONDS=<n> -D RUNS=<n>
# [-D SEED=<n>]: each run takes a new seed and prints it; ZELVIK3_FUZZ_SEED in
# the environment (or -D SEED) repeats a run.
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
if(NOT SEED AND DEFINED ENV{ZELVIK3_FUZZ_SEED})
  set(SEED $ENV{ZELVIK3_FUZZ_SEED})
endif()
if(NOT SEED)
  string(RANDOM LENGTH 9 ALPHABET 0123456789 SEED)
  string(REGEX REPLACE "^0+" "" SEED "${SEED}")
  if(NOT SEED)
    set(SEED 1)
  endif()
endif()
message("fuzz seed: ${SEED} (ZELVIK3_FUZZ_SEED=${SEED} repeats this run)")
# The committed corpus stays minimal: a merge into an empty folder keeps every
# file only when each adds coverage of its own.
file(REMOVE_RECURSE ${BINARY}/minimal)
file(MAKE_DIRECTORY ${BINARY}/minimal)
execute_process(COMMAND ${BINARY}/host_frames_fuzz -merge=1 ${BINARY}/minimal ${SOURCE}/corpus
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
file(GLOB committed ${SOURCE}/corpus/*)
file(GLOB kept ${BINARY}/minimal/*)
list(LENGTH committed n_committed)
list(LENGTH kept n_kept)
if(NOT rc EQUAL 0 OR NOT n_kept EQUAL n_committed)
  message(FATAL_ERROR "tests/fuzz/corpus: ${n_kept} of its ${n_committed} files add coverage "
                      "(status ${rc}); keep only those (host_frames_fuzz -merge=1 NEW_DIR corpus)")
endif()
# Fresh corpora each run, seeded from the committed frames.
file(REMOVE_RECURSE ${BINARY}/corpus ${BINARY}/frames_corpus)
file(COPY ${SOURCE}/corpus/ DESTINATION ${BINARY}/corpus)
file(COPY ${SOURCE}/corpus/ DESTINATION ${BINARY}/frames_corpus)
# 300 bytes hold a whole frame of 255 data bytes; the built frames (bit 3 of
# the first byte) reach that length from two.
execute_process(COMMAND ${BINARY}/host_frames_fuzz -runs=${RUNS} -timeout=30 -max_len=300 -seed=${SEED}
                        -print_final_stats=1 ${BINARY}/frames_corpus
                RESULT_VARIABLE rc ERROR_VARIABLE log)
message("${log}")
string(REGEX MATCH "stat::number_of_executed_units: ([0-9]+)" _ "${log}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fast host-link fuzz target failed (status ${rc})")
endif()
if(NOT CMAKE_MATCH_1 OR CMAKE_MATCH_1 LESS RUNS)
  message(FATAL_ERROR "the fast host-link fuzz target ran ${CMAKE_MATCH_1} of ${RUNS} inputs")
endif()
execute_process(COMMAND ${BINARY}/host_link_fuzz -max_total_time=${SECONDS} -timeout=30
                        -max_len=600 -seed=${SEED} -print_final_stats=1 ${BINARY}/corpus
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host-link fuzz target failed (status ${rc})")
endif()
