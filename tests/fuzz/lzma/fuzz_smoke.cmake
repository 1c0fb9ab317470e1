# The test run's short fuzzing: new inputs go to a scratch corpus, emptied first, so that
# the seed corpus stays as built and every run starts from the same place.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=65536 -timeout=10
                        -print_final_stats=1 ${SCRATCH} ${SEEDS}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a failing input (see above; it is saved as crash-*)")
endif()
