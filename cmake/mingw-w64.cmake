# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the posix threads flavour, which
# std::thread needs), every program linked statically so that it runs on a bare Windows, and run
# here through wine. PIXCONV_WINDOWS_DEPS names the prefix that tools/windows-deps.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
if(PIXCONV_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${PIXCONV_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries, so that zlib and libpng end up inside the programs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)
set(ZLIB_USE_STATIC_LIBS ON)

# libstdc++, libgcc and winpthread inside each program: it needs only the system's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian keeps wine64 and wineserver in /usr/lib/wine; the wine package only adds a wrapper.
find_program(WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
