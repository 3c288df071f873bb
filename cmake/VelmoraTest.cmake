# velmora_add_test(<name> LABEL <unit|browser|gui|keyring> SOURCES ... [LIBS ...]
#                  [TIMEOUT seconds] [WRAPPER command...])
# Builds one GoogleTest executable. Without WRAPPER every test case becomes its own CTest
# entry; with WRAPPER (for example a private D-Bus session) the whole binary runs as one
# entry inside it, since CMake 3.25 cannot wrap discovered tests.
include(GoogleTest)
if(NOT VELMORA_WINDOWS_CROSS)  # the cross build makes GoogleTest from its sources
  find_package(GTest REQUIRED)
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
