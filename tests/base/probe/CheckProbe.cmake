# tests/base/probe/CheckProbe.cmake: runs the entry-point probe and checks both its exit code and its output.
execute_process(COMMAND ${PROBE} hello RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "init argc=2 argv1=hello main=1\nteardown window\n")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "expected exit code 0, got ${rc}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "expected output:\n${expected}got:\n${out}")
endif()
