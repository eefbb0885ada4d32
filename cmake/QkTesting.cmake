# qk_add_test(NAME LABEL label SOURCES ... LIBS ...)
# One GoogleTest program; each of its tests becomes a CTest test with the label. Labels:
#   unit     fast, deterministic (simulated clock, pseudo-terminals); also run under the sanitizers
#   e2e      the built programs against qk950-sim in real time
#   interop  against lrzsz's rb / sb
#   gui      the windows under Xvfb
function(qk_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(CMAKE_CROSSCOMPILING)
    # One CTest test per program: each start of a program under wine costs a fraction of a second, which
    # one test per case would pay hundreds of times. CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                                            ENVIRONMENT "QK_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                 ENVIRONMENT "QK_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
  # One environment variable only: gtest_discover_tests splits a list value. The sources are a compile-time path.
  target_compile_definitions(${name} PRIVATE QK_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
