# Cross build of the client for 64-bit Windows with Debian's mingw-w64.
# The -posix compiler is named on purpose: the win32 thread model of GCC 12
# has no std::thread or std::mutex, which the tests and GoogleTest need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLOW_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: the C++ runtime, winpthread and zlib are linked
# in, so an exe imports system DLLs only (find_package(ZLIB) would otherwise
# pick the import library of zlib1.dll).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(ZLIB_USE_STATIC_LIBS ON)

# ctest runs the Windows tests through wine; test discovery happens at test
# time (DISCOVERY_MODE PRE_TEST), so building never starts wine, and the exe
# builds without wine installed.
find_program(QUILLOW_WINE NAMES wine)
if(QUILLOW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILLOW_WINE})
endif()
