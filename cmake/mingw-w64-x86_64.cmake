# Cross-build for 64-bit Windows with Debian's mingw-w64. The -posix compilers carry the winpthreads thread
# model, which std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QK_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw sysroot (and from prefixes added to CMAKE_FIND_ROOT_PATH, such as
# a cache of cross-built libraries); programs run at build time come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with nothing to ship beside it: the C++ and GCC run-times and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and gtest_discover_tests' listing of them) run under wine when it is there.
find_program(QK_WINE NAMES wine wine64)
if(QK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QK_WINE})
endif()
