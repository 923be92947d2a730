# Cross-compiles the project for 64-bit Windows with Debian's MinGW-w64 (GCC 12, posix threads).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DORV_WINDOWS_DEPS=<prefix made by scripts/windows-deps.sh>
#
# The posix compilers are named explicitly: GCC 12's win32 thread model has no std::thread or
# std::mutex, which JUCE needs, and with both flavours installed the unsuffixed compiler is
# the win32 one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORV_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORV_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${ORV_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${ORV_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

set(ORV_WINDOWS_DEPS "" CACHE PATH "Prefix with the MinGW builds of hidapi, libusb, png, jpeg, ogg, vorbis and flac")
set(CMAKE_FIND_ROOT_PATH /usr/${ORV_MINGW_TRIPLET} ${ORV_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # juceaide, wine, makensis run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's JUCE package fits a cross build as it is (only juceaide is a host program, and
# that is wanted), but ROOT_PATH_MODE_PACKAGE ONLY would hide it.
set(JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 CACHE PATH "")

# pkg-config must see only Windows .pc files. try_compile() reads this file again without the
# -D variables while ENV is process-wide: pass the prefix on, or the inner read resets the path.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORV_WINDOWS_DEPS)
if(ORV_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${ORV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ORV_MINGW_TRIPLET}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${ORV_MINGW_TRIPLET}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# Each .exe stands alone: "-static" also takes in winpthread, which -static-libgcc and
# -static-libstdc++ would leave as a DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest runs the programs under Wine (listing gtest cases runs them too). The prefix travels
# on the command line: a Wine started without WINEPREFIX quietly creates and uses ~/.wine.
# Debian 12 has no wine64 on PATH.
find_program(ORV_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORV_WINE64)
  if(DEFINED ENV{WINEPREFIX})
    set(_orv_default_prefix "$ENV{WINEPREFIX}")
  else()
    set(_orv_default_prefix "${CMAKE_BINARY_DIR}/wineprefix")
  endif()
  set(ORV_WINEPREFIX "${_orv_default_prefix}" CACHE PATH "Wine prefix in which ctest runs the programs")
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${ORV_WINEPREFIX} WINEDEBUG=-all ${ORV_WINE64})
endif()
