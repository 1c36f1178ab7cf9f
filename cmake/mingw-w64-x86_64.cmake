# Cross-builds for Windows on x86-64 with Debian's mingw-w64 g++ in its POSIX
# threads flavour (std::jthread and std::mutex need it), linked statically so
# that the .exe needs only KERNEL32 and msvcrt. Programs built run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Without a time stamp in its header one commit links to one .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
# No Mono or Gecko prompt, no debugger dump on a crash.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d"
    /usr/lib/wine/wine64)

# nlohmann-json's CMake package puts its prefix (/usr) on the include path,
# which would pull the host's C library headers into the build: it is given a
# prefix of its own that holds only its headers and its CMake files.
set(VELTO_MINGW_JSON_PREFIX ${CMAKE_BINARY_DIR}/mingw-json-prefix)
if(NOT EXISTS ${VELTO_MINGW_JSON_PREFIX}/share/cmake/nlohmann_json)
  file(COPY /usr/include/nlohmann DESTINATION ${VELTO_MINGW_JSON_PREFIX}/include)
  file(COPY /usr/share/cmake/nlohmann_json DESTINATION ${VELTO_MINGW_JSON_PREFIX}/share/cmake)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VELTO_MINGW_JSON_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
