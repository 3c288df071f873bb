# velmora_add_test(<name> LABEL <unit|browser|gui|keyring> SOURCES ... [LIBS ...]
#                  [TIMEOUT seconds] [WRAPPER command...])
# Builds one GoogleTest executable, built also by the target velmora_tests_<label>. Without WRAPPER every test case becomes its own CTest
# entry; with WRAPPER (for example a private D-Bus session) the whole binary runs as one
# entry inside it, since CMake 3.25 cannot wrap discovered tests.
include(GoogleTest)
if(NOT VELMORA_WINDOWS_CROSS)  # the cross build makes GoogleTest from its sources
  find_package(GTest REQUIRED)
endif()

# The headers nearly every test parses (GoogleTest, the JSON library, the standard library's
# heavier parts), parsed once for all test executables instead of once per source file. A
# source whose flags do not fit the header just compiles without it.
if(NOT VELMORA_WINDOWS_CROSS AND NOT TARGET velmora_test_pch)
  add_library(velmora_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(velmora_test_pch PRIVATE velmora_warnings GTest::gmock GTest::gtest
                        nlohmann_json::nlohmann_json Threads::Threads)
  # Some tests' libraries compile with -pthread (it defines _REENTRANT), and Qt's with -fPIC;
  # every test does both, so that one header fits them all.
  target_compile_options(velmora_test_pch PRIVATE -pthread -fPIC)
  target_precompile_headers(velmora_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <chrono> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <thread> <vector>)
endif()

function(velmora_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "velmora_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(VELMORA_WINDOWS_CROSS)
    # Every test of the cross build runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
    set(T_LABEL wine)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_warnings GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  if(TARGET velmora_test_pch)
    target_compile_options(${name} PRIVATE -pthread -fPIC)
    target_precompile_headers(${name} REUSE_FROM velmora_test_pch)
  endif()
  # One target per label builds exactly what that label's run needs (the sanitizer build runs
  # only the unit tests, and builds nothing else).
  if(NOT TARGET velmora_tests_${T_LABEL})
    add_custom_target(velmora_tests_${T_LABEL})
  endif()
  add_dependencies(velmora_tests_${T_LABEL} ${name})
  if(T_WRAPPER)
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
