// The program's standard streams and arguments on Windows.

#include "platform/program.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

// The C runtime's own split of the UTF-16 command line, as wmain would get it.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards, int* start_info);

namespace velto {
namespace {

// A stream with no handle is given the null device, so that nothing opened
// later is taken for it.
HANDLE stream_or_null(DWORD which) noexcept {
    HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    handle = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ::SetStdHandle(which, handle);
    return handle;
}

}  // namespace

StandardStreams prepare_standard_streams() noexcept {
    // The program reads and writes the handles themselves; the C runtime's
    // streams are made binary too, so that nothing turns \n into \r\n.
    ::_setmode(_fileno(stdin), _O_BINARY);
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    return {stream_or_null(STD_INPUT_HANDLE), stream_or_null(STD_OUTPUT_HANDLE), stream_or_null(STD_ERROR_HANDLE)};
}

std::vector<std::string> program_arguments(int, char**) {
    // The narrow argv is in the code page, which loses what it cannot show.
    int argc = 0;
    wchar_t** argv = nullptr;
    wchar_t** env = nullptr;
    int start_info = 0;
    if (::__wgetmainargs(&argc, &argv, &env, 0, &start_info) < 0 || argv == nullptr) return {};
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8_from_wide(argv[i]));
    return args;
}

}  // namespace velto
