# The cross build for Windows (preset "windows-cross"): the libraries that need neither Qt,
# poppler nor Tesseract, and their unit tests, run under Wine.
#
# nlohmann-json (header-only) and cpp-httplib's header come from the host's Debian packages,
# but only those headers: they are copied into a staging folder, so nothing else of
# /usr/include can slip into a Windows object file. Debian compiles cpp-httplib's
# implementation into a Linux library; its source, split from the same Debian version, is in
# third_party/cpp-httplib (see the README there).

# One self-contained .exe per test: no MinGW runtime DLLs to put beside it for Wine.
add_link_options(-static)
# Windows 10 and later; the Unicode ("W") forms of every API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

set(VELMORA_STAGING_INCLUDE ${CMAKE_BINARY_DIR}/staging/include)
file(MAKE_DIRECTORY ${VELMORA_STAGING_INCLUDE})
file(COPY /usr/include/httplib.h DESTINATION ${VELMORA_STAGING_INCLUDE})
file(COPY /usr/include/nlohmann DESTINATION ${VELMORA_STAGING_INCLUDE})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE})

set(VELMORA_HTTPLIB_HEADER_SHA256 eef29970ddb003f7f012e3a7b3b9d6dc728ceffacfdec22e83a9aa0895dbf5d9)
file(SHA256 /usr/include/httplib.h httplib_header_sha256)
if(NOT httplib_header_sha256 STREQUAL VELMORA_HTTPLIB_HEADER_SHA256)
  message(FATAL_ERROR "/usr/include/httplib.h is not the header third_party/cpp-httplib/httplib.cc "
                      "was split from; make httplib.cc again as its README says")
endif()
add_library(velmora_httplib STATIC ${PROJECT_SOURCE_DIR}/third_party/cpp-httplib/httplib.cc)
target_include_directories(velmora_httplib SYSTEM PUBLIC ${VELMORA_STAGING_INCLUDE})
target_link_libraries(velmora_httplib PUBLIC ws2_32)
# Only the tests' HTTP server uses it here.
target_compile_options(velmora_httplib PRIVATE ${VELMORA_TEST_CXX_OPTIONS})
# The name the POSIX build gets from pkg-config.
add_library(PkgConfig::HTTPLIB ALIAS velmora_httplib)

# GoogleTest from Debian's sources, built with the cross compiler.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE ${VELMORA_TEST_CXX_OPTIONS})
endforeach()
set(GTest_FOUND TRUE)

