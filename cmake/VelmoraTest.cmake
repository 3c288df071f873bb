# velmora_add_test(<name> LABEL <unit|browser|gui|keyring> SOURCES ... [LIBS ...]
#                  [TIMEOUT seconds] [WRAPPER command...] [SHARDS <part>=<gtest filter>...]
#                  [PCH <target whose precompiled header to use>])
# Builds one GoogleTest executable, built also by the target velmora_tests_<label>. Without
# WRAPPER every test case becomes its own CTest entry (in the Wine-run cross build, the binary
# is one entry); with WRAPPER (for example a private D-Bus session) the whole binary runs as one
# entry inside it, since CMake 3.25 cannot wrap discovered tests. SHARDS splits such a binary
# into entries <name>.<part> that CTest runs side by side (each starts its own shared browser),
# plus <name>.others with every test no part names, so that no test falls between the filters.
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
  target_compile_options(velmora_test_pch PRIVATE ${VELMORA_TEST_CXX_OPTIONS} -pthread -fPIC)
  target_precompile_headers(velmora_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <chrono> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <thread> <vector>)
endif()

function(velmora_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;PCH" "SOURCES;LIBS;WRAPPER;SHARDS" ${ARGN})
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
  # Tests that read PDFs through the reader program find it beside them.
  if(COMMAND velmora_place_pdf_reader AND TARGET velmora-pdf-reader)
    velmora_place_pdf_reader(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_warnings GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_PCH)
    set(T_PCH velmora_test_pch)
  endif()
  if(TARGET ${T_PCH})
    target_compile_options(${name} PRIVATE -pthread -fPIC)
    target_precompile_headers(${name} REUSE_FROM ${T_PCH})
  endif()
  # One target per label builds exactly what that label's run needs (the sanitizer build runs
  # only the unit tests, and builds nothing else).
  if(NOT TARGET velmora_tests_${T_LABEL})
    add_custom_target(velmora_tests_${T_LABEL})
  endif()
  add_dependencies(velmora_tests_${T_LABEL} ${name})
  # A fresh build tree has no measured test times, and CTest would start the tests in their
  # order, leaving a long browser binary to run alone at the end; these hints start the longest
  # first. Once the suite has run, CTest's own measurements take over.
  if(T_WRAPPER)
    set(cost 200)
  elseif(T_LABEL STREQUAL "browser")
    set(cost 20)
  else()
    set(cost 0)
  endif()
  if(T_WRAPPER AND T_SHARDS)
    set(named "")
    set(named_separator "")
    foreach(shard ${T_SHARDS})
      # Positive filters only: the others' filter is their negation.
      string(REGEX MATCH "^([A-Za-z0-9_]+)=([^-]+)$" valid "${shard}")
      if(NOT valid)
        message(FATAL_ERROR "velmora_add_test(${name}): SHARDS takes <part>=<filter>, not ${shard}")
      endif()
      add_test(NAME ${name}.${CMAKE_MATCH_1}
               COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}> --gtest_filter=${CMAKE_MATCH_2})
      set_tests_properties(${name}.${CMAKE_MATCH_1} PROPERTIES LABELS "${T_LABEL}"
                           TIMEOUT ${T_TIMEOUT} COST ${cost})
      string(APPEND named "${named_separator}${CMAKE_MATCH_2}")
      set(named_separator ":")
    endforeach()
    add_test(NAME ${name}.others COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}> --gtest_filter=-${named})
    set_tests_properties(${name}.others PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
                         COST ${cost})
  elseif(T_WRAPPER)
    add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} COST ${cost})
  elseif(VELMORA_WINDOWS_CROSS)
    # Under Wine each start of a program costs about half a second, more than most of these
    # tests take: the whole binary runs as one entry (GoogleTest still names each failing case),
    # and nothing is started at test time just to list its cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} COST ${cost})
  else()
    gtest_discover_tests(${name}
      PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} COST ${cost}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
