# cmake -DSRC=<this folder> -DWORK=<scratch folder> -P run.cmake: a fresh configure of the check.
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SRC}" -B "${WORK}" "-DCMAKE_TOOLCHAIN_FILE=${SRC}/apple_standin.cmake"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the macOS form did not configure")
endif()
