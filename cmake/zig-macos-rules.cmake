# Read after CMake's rules for clang on Apple systems (cmake/zig-macos.cmake
# names it), to undo what zig does not take: those rules ask for the linker's
# own verbose output (-Wl,-v) when CMake learns the compiler's ABI, and zig's
# linker refuses -v.
set(CMAKE_C_VERBOSE_FLAG "-v")
set(CMAKE_CXX_VERBOSE_FLAG "-v")
