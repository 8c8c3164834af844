# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: the
# posix thread model, which std::thread needs; the win32 one has none). The C++ runtime, libgcc,
# winpthread and zlib are linked into the program, so SDL2.dll is the one library beside it.
# Programs that run at build time (font_gen, the test discovery) run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# Headers and libraries come from the mingw sysroot and from the prefix SDL2 was built into
# (SHOW_WINDOWS_PREFIX, set by the windows preset); never from the host's /usr.
set(SHOW_WINDOWS_PREFIX "" CACHE PATH "Prefix holding the Windows build of SDL2")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SHOW_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${SHOW_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# mingw's GCC 12 inlines std::string's appends at -O3 into a memcpy it then calls overlapping
# (tests/core/tone_player_test.cpp: "accessing 9223372036854775810 or more bytes"), a false
# -Wrestrict that the native GCC 12 does not raise; the native build keeps the warning.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
# zlib as the static archive, not the DLL's import library.
set(ZLIB_USE_STATIC_LIBS ON)
set(ZLIB_LIBRARY /usr/${mingw_triplet}/lib/libz.a CACHE FILEPATH "")

# winpthread is linked static (-Bstatic around it), so std::thread needs no DLL. Every thread's
# stack is the size the program's header reserves: 8 MB, as the show thread has on Linux.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -Wl,--stack,8388608 -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc")

# In a wine prefix of the build's own, whoever runs the build: the user's ~/.wine stays as it is.
find_program(SHOW_WINE NAMES wine wine64)
set(SHOW_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The wine prefix the build's programs run in")
if(SHOW_WINE)
  # SDL2.dll is found where it was built.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${SHOW_WINEPREFIX} WINEDEBUG=-all
      WINEPATH=${SHOW_WINDOWS_PREFIX}/bin ${SHOW_WINE})
endif()
