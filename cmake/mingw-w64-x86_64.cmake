# Debian's mingw-w64 for 64-bit Windows. The "-posix" compilers are the ones with std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# mingw-w64's GNU ar and ranlib take seconds over an object with thousands of COMDAT sections
# (cpp-httplib's: 6 s); llvm-ar, which comes with clang, writes the same archive in milliseconds.
find_program(VELMORA_LLVM_AR NAMES llvm-ar-14 llvm-ar)
find_program(VELMORA_LLVM_RANLIB NAMES llvm-ranlib-14 llvm-ranlib)
if(VELMORA_LLVM_AR AND VELMORA_LLVM_RANLIB)
  set(CMAKE_AR ${VELMORA_LLVM_AR} CACHE FILEPATH "" FORCE)
  set(CMAKE_RANLIB ${VELMORA_LLVM_RANLIB} CACHE FILEPATH "" FORCE)
endif()

# Only the cross toolchain's own files; the host's headers and libraries never enter.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix of their own (cmake/wine-run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
