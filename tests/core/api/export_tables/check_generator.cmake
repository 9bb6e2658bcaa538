# Runs the export generator on small tables: a good one must give the header, version
# script and .def below in ordinal order; the bad ones must stop the configuration.
#   cmake -DGENERATOR=<HalveroExports.cmake> -DTABLES=<dir> -DWORK=<dir> -P check_generator.cmake
# (kept beside its tables: a .cmake file in the test folder itself would be included as
# a test fragment)
cmake_minimum_required(VERSION 3.25)
include("${GENERATOR}")

function(expect_file path expected)
  file(READ "${path}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${path} differs:\n--- got ---\n${actual}\n--- expected ---\n${expected}")
  endif()
endfunction()

halvero_generate_exports(
  TABLE "${TABLES}/good.table" LIBRARY demo
  HEADER "${WORK}/demo.h" VERSION_SCRIPT "${WORK}/demo.map" DEF "${WORK}/demo.def"
  NAMES_VARIABLE names)
if(NOT names STREQUAL "Demo_open;Demo_count;Demo_close")
  message(FATAL_ERROR "names in ordinal order expected, got ${names}")
endif()
expect_file("${WORK}/demo.map" "/* Generated from good.table; exports exactly these names. */
{
  global:
    Demo_open;
    Demo_count;
    Demo_close;
  local:
    *;
};
")
expect_file("${WORK}/demo.def" "; Generated from good.table
LIBRARY demo
EXPORTS
    Demo_open @1
    Demo_count @2
    Demo_close @3
")
file(READ "${WORK}/demo.h" header)
foreach(line "/* 1 */ DEMO_API Demo* Demo_open(const char* name, int flags)"
             "/* 2 */ DEMO_API int Demo_count(void)"
             "/* 3 */ DEMO_API void Demo_close(Demo* demo)"
             "#define DEMO_API __attribute__((visibility(\"default\")))")
  string(FIND "${header}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "header lacks: ${line}\n${header}")
  endif()
endforeach()

foreach(bad duplicate_ordinal duplicate_name malformed)
  file(WRITE "${WORK}/${bad}.cmake" "cmake_minimum_required(VERSION 3.25)
include(\"${GENERATOR}\")
halvero_generate_exports(TABLE \"${TABLES}/${bad}.table\" LIBRARY demo
  HEADER \"${WORK}/${bad}.h\" VERSION_SCRIPT \"${WORK}/${bad}.map\" DEF \"${WORK}/${bad}.def\")
")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK}/${bad}.cmake"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(result EQUAL 0)
    message(FATAL_ERROR "${bad}.table was accepted")
  endif()
endforeach()
message(STATUS "export generator: all cases hold")
