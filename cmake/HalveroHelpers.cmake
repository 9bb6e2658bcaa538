# Shared CMake helpers: one way to add a folder, a test, a fuzz target and a benchmark.

# Adds each listed folder that has a CMakeLists.txt and is not named in HALVERO_SKIP.
# Paths are relative to the calling folder.
function(halvero_add_subdirs)
  file(RELATIVE_PATH here "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  foreach(dir IN LISTS ARGN)
    if(here)
      set(full "${here}/${dir}")
    else()
      set(full "${dir}")
    endif()
    if(full IN_LIST HALVERO_SKIP)
      message(STATUS "skipping ${full}")
    elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

find_package(GTest REQUIRED)

# The tool that gives a test a second host (a network namespace joined by a veth pair). It
# stands in the shared folder beside the checkout; tests skip where it cannot make one.
set(_halvero_peer_net "${PROJECT_SOURCE_DIR}/../shared/tools/remote-peer-net")
if(NOT EXISTS "${_halvero_peer_net}")
  set(_halvero_peer_net "/work/shared/tools/remote-peer-net")
endif()
get_filename_component(_halvero_peer_net "${_halvero_peer_net}" ABSOLUTE)
set(HALVERO_REMOTE_PEER_NET "${_halvero_peer_net}" CACHE FILEPATH
  "The tool that runs a test's peer in a network namespace of its own")

# halvero_add_test(NAME name SOURCES a.cpp... [LIBS lib...] [LABELS l...] [TIMEOUT s]
#                  [ENV VAR=value...] [WRAPPER script])
# WRAPPER: a script that runs the program (its path is the script's last argument).
# One GoogleTest program registered with ctest as one test (gtest_discover_tests would
# multiply the start-up cost of tests that bring up real peers).
function(halvero_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;WRAPPER" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE HALVERO_REMOTE_PEER_NET="${HALVERO_REMOTE_PEER_NET}")
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# halvero_add_fuzzer(NAME name SOURCES fuzz.cpp... [LIBS lib...] [CORPUS dir])
# The source defines LLVMFuzzerTestOneInput. With HALVERO_FUZZ (clang) it becomes a
# libFuzzer program run briefly by ctest (label "fuzz"); otherwise it is linked with a
# replay main that feeds every file of CORPUS once (label "unit"), so the seeds stay
# regression tests in every build.
function(halvero_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME}")
  endif()
  if(HALVERO_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_dependencies(fuzzers ${F_NAME})
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus")
    file(MAKE_DIRECTORY "${work}")
    set(seconds $ENV{HALVERO_FUZZ_SECONDS})
    if(NOT seconds)
      set(seconds 20)
    endif()
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${seconds} -rss_limit_mb=2048 "${work}" "${F_CORPUS}")
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} "${F_CORPUS}")
    set_tests_properties(${F_NAME} PROPERTIES LABELS "unit;replay" TIMEOUT 300)
  endif()
endfunction()

# halvero_add_bench(NAME name SOURCES a.cpp... [LIBS lib...])
# Benchmarks are built, never run by ctest: performance is read by hand or by scripts/bench.
function(halvero_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT HALVERO_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
endfunction()

# halvero_folder_library(NAME lib)
# A static library from every .cpp below the calling folder (fuzz and test sources live
# under tests/), then every *.cmake fragment beside it is included, so several people
# can add link dependencies to one folder without editing the same file.
function(halvero_folder_library)
  cmake_parse_arguments(L "" "NAME" "" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(NOT sources)
    return()
  endif()
  add_library(${L_NAME} STATIC ${sources})
  target_include_directories(${L_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC Threads::Threads)
  file(GLOB fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT fragments)
  foreach(fragment IN LISTS fragments)
    include(${fragment})
  endforeach()
endfunction()

# Includes every *.cmake fragment of the calling folder (used by test folders that
# several subsystems share).
macro(halvero_include_fragments)
  file(GLOB _fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _fragments)
  foreach(_fragment IN LISTS _fragments)
    include(${_fragment})
  endforeach()
endmacro()
