# CMake toolchain: Windows x86-64 with Debian's mingw-w64 (posix threads), one
# statically linked program file, test programs run under Wine.
#   cmake --preset windows            (CMakePresets.json), or
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The libraries come from the sysroot that scripts/windows-deps builds:
# WIN_SYSROOT, else $WIN_CACHE/sysroot, else ~/.cache/tallox-win/sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR ${TOOLCHAIN_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOOLCHAIN_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT WIN_SYSROOT)
  if(DEFINED ENV{WIN_SYSROOT} AND NOT "$ENV{WIN_SYSROOT}" STREQUAL "")
    set(WIN_SYSROOT $ENV{WIN_SYSROOT})
  elseif(DEFINED ENV{WIN_CACHE} AND NOT "$ENV{WIN_CACHE}" STREQUAL "")
    set(WIN_SYSROOT $ENV{WIN_CACHE}/sysroot)
  else()
    set(WIN_SYSROOT $ENV{HOME}/.cache/tallox-win/sysroot)
  endif()
endif()
set(WIN_SYSROOT ${WIN_SYSROOT} CACHE PATH "Prefix of the cross-built static libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIN_SYSROOT)

# Libraries and headers from the sysroot and Debian's mingw tree, never /usr.
set(CMAKE_FIND_ROOT_PATH ${WIN_SYSROOT} /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

# pkg-config sees only the sysroot and always gives the static link line
set(ENV{WIN_SYSROOT} "${WIN_SYSROOT}")
get_filename_component(_tallox_scripts ${CMAKE_CURRENT_LIST_DIR}/../scripts ABSOLUTE)
set(PKG_CONFIG_EXECUTABLE ${_tallox_scripts}/${TOOLCHAIN_PREFIX}-pkg-config CACHE FILEPATH "")

# one self-contained program file: libgcc, libstdc++ and winpthread linked in;
# Windows 10 and later
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# cross-built programs (tests, gtest discovery) run under Wine
set(CMAKE_CROSSCOMPILING_EMULATOR ${_tallox_scripts}/wine-run CACHE FILEPATH "")
