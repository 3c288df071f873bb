# The cross build for Windows (preset "windows-cross"): the libraries that need neither Qt,
# poppler nor Tesseract, and their unit tests, run under Wine.
#
# The two header-only libraries come from the host's Debian packages, but only their own
# headers: they are copied into a staging folder, so nothing else of /usr/include can slip
# into a Windows object file.
set(VELMORA_STAGING_INCLUDE ${CMAKE_BINARY_DIR}/staging/include)
file(MAKE_DIRECTORY ${VELMORA_STAGING_INCLUDE})
file(COPY /usr/include/httplib.h DESTINATION ${VELMORA_STAGING_INCLUDE})
file(COPY /usr/include/nlohmann DESTINATION ${VELMORA_STAGING_INCLUDE})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE})

# The name the POSIX build gets from pkg-config; Winsock is what the library sits on here.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${VELMORA_STAGING_INCLUDE}
  INTERFACE_LINK_LIBRARIES ws2_32)

# GoogleTest from Debian's sources, built with the cross compiler.
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(GTest_FOUND TRUE)

# One self-contained .exe per test: no MinGW runtime DLLs to put beside it for Wine.
add_link_options(-static)
# Windows 10 and later; the Unicode ("W") forms of every API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
