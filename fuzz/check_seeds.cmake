# Writes the seed corpus with the fuzz target's helper mode into SCRATCH and fails unless
# every seed ended as it is meant to and the files equal those in CORPUS, one for one.
#   cmake -DFUZZER=path/to/gateway_fuzz -DCORPUS=fuzz/corpus -DSCRATCH=dir -P check_seeds.cmake
file(REAL_PATH "${CORPUS}" CORPUS)
file(REAL_PATH "${FUZZER}" FUZZER)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} -E env QUORVEX_FUZZ_WRITE_SEEDS=${SCRATCH} ${FUZZER}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the seeds did not all end as they are meant to (exit ${result})")
endif()
file(GLOB written RELATIVE ${SCRATCH} ${SCRATCH}/*)
file(GLOB committed RELATIVE ${CORPUS} ${CORPUS}/*)
list(SORT written)
list(SORT committed)
if(NOT written STREQUAL committed)
  message(FATAL_ERROR "the corpus files differ from the seed list:\n  written:   ${written}\n  committed: ${committed}")
endif()
foreach(name IN LISTS written)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/${name} ${CORPUS}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "corpus file ${name} differs from the seed list: write it again with "
                        "QUORVEX_FUZZ_WRITE_SEEDS=${CORPUS} ${FUZZER}")
  endif()
endforeach()
message(STATUS "seed corpus: ${CORPUS} matches the seed list (${written})")
