# Cross-builds for 64-bit Windows with Debian's MinGW-w64. The posix thread variant is the one whose
# standard library has std::thread, std::mutex and std::condition_variable; a static link leaves
# the programs needing only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# PSU_WIN_PREFIX: the prefix that scripts/win-toolchain builds (Qt, QCustomPlot, OpenSSL,
# libmosquitto); the checks that try_compile runs see it too.
set(PSU_WIN_PREFIX "" CACHE PATH "The static MinGW-w64 prefix of scripts/win-toolchain")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PSU_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PSU_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests and discovery run the programs under Wine.
find_program(PSU_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PSU_WINE})
