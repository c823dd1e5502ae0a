# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix threads variant, for
# std::thread). The runtime libraries are linked in statically, so an .exe needs nothing
# beyond Windows itself.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARAMPOLL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARAMPOLL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARAMPOLL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PARAMPOLL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PARAMPOLL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread inside the .exe; -static keeps winpthread's DLL out too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and other programs run on this machine through wine (ctest, gtest_discover_tests).
find_program(PARAMPOLL_WINE wine)
if(PARAMPOLL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PARAMPOLL_WINE})
endif()
