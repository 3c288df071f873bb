# libFuzzer targets for the parsers that read what comes from outside: the identity rules on
# any text, the credential record and sealed file, the browser's DevTools pipe, the Marionette
# stream, and PDFs through our PDF layer. Built by the "fuzz" preset only (clang, with every
# library compiled for coverage, AddressSanitizer and UBSan); see README.md here for long runs.
# Included in the root's scope (see project.cmake), so paths are spelled out from here.
set(FUZZ_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "fuzz/ needs clang's libFuzzer: configure it with the fuzz preset")
endif()

# The modules' own imported targets belong to their folders; these are ours.
pkg_check_modules(VELMORA_FUZZ_CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(VELMORA_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(VELMORA_FUZZ_POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)

add_custom_target(velmora_fuzz)

# The seed corpora, made at build time into the build tree.
add_executable(make_fuzz_seeds ${FUZZ_SOURCE_DIR}/make_seeds.cpp)
target_include_directories(make_fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(make_fuzz_seeds PRIVATE velmora_credentials velmora_webdriver_wire
                      PkgConfig::VELMORA_FUZZ_CAIRO velmora_warnings)
# The seed maker itself is no fuzz target: without instrumentation or optimisation it
# compiles in a quarter of the time (its libraries stay instrumented and checked as it runs).
target_compile_options(make_fuzz_seeds PRIVATE -fno-sanitize=all -O0)
set(FUZZ_SEEDS_DIR ${FUZZ_BINARY_DIR}/seeds)
add_custom_command(
  OUTPUT ${FUZZ_SEEDS_DIR}/seeds.stamp
  # Fontconfig keeps its caches until exit; in a sanitizer build that is not our leak.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:make_fuzz_seeds> ${FUZZ_SEEDS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${FUZZ_SEEDS_DIR}/seeds.stamp
  DEPENDS make_fuzz_seeds
  COMMENT "Writing the fuzz seed corpora")
add_custom_target(fuzz_seeds DEPENDS ${FUZZ_SEEDS_DIR}/seeds.stamp)
add_dependencies(velmora_fuzz fuzz_seeds)

# velmora_fuzz_target(<name> RUNS <executions> SOURCES ... LIBS ... [OPTIONS <libFuzzer option>...])
# One fuzzer and its short run as a test labelled "fuzz": a fixed number of executions from the
# seeds, the same random seed every time.
function(velmora_fuzz_target name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS;OPTIONS" ${ARGN})
  list(TRANSFORM F_SOURCES PREPEND ${FUZZ_SOURCE_DIR}/)
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS} velmora_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(velmora_fuzz ${name})
  add_test(NAME ${name}_short_run
    COMMAND ${FUZZ_SOURCE_DIR}/short-run.sh $<TARGET_FILE:${name}> ${FUZZ_SEEDS_DIR}/${name}
            ${F_RUNS} ${FUZZ_BINARY_DIR}/short-runs/${name} ${F_OPTIONS})
  set_tests_properties(${name}_short_run PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

velmora_fuzz_target(text_rules_fuzzer RUNS 4000
  SOURCES text_rules_fuzzer.cpp
  LIBS velmora_pdf_text PkgConfig::VELMORA_FUZZ_ICU
  OPTIONS -max_len=2048)
velmora_fuzz_target(credential_record_fuzzer RUNS 20000
  SOURCES credential_record_fuzzer.cpp
  LIBS velmora_credentials)
velmora_fuzz_target(sealed_blob_fuzzer RUNS 5000
  SOURCES sealed_blob_fuzzer.cpp
  LIBS velmora_credentials)
velmora_fuzz_target(devtools_fuzzer RUNS 3000
  SOURCES devtools_fuzzer.cpp
  LIBS velmora_webdriver_wire Threads::Threads)
velmora_fuzz_target(marionette_fuzzer RUNS 4000
  SOURCES marionette_fuzzer.cpp
  LIBS velmora_webdriver_wire Threads::Threads)
velmora_fuzz_target(pdf_fuzzer RUNS 2000
  SOURCES pdf_fuzzer.cpp
  LIBS velmora_pdf_text PkgConfig::VELMORA_FUZZ_POPPLER_CPP)
