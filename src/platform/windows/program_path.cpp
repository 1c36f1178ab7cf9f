// Where a program is found on Windows: `<name>.exe` in the directories of
// PATH that are absolute, and nowhere else. Not the working directory, nor
// velto-mcp's own folder, nor a relative PATH entry, which CreateProcess
// would all search: the working directory is the client's choice and may
// hold what an agent wrote. Never a .bat or .cmd, which cmd.exe would run
// and whose arguments it would parse again.

#include "platform/process.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace velto {
namespace {

std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size needed, with its NUL
    }
}

// A drive's root and more (C:\...) or a share (\\server\...): never relative
// to the working directory or to a drive's current directory.
bool is_absolute(const std::wstring& directory) {
    auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (directory.size() >= 3 && directory[1] == L':' && slash(directory[2])) return true;
    return directory.size() >= 3 && slash(directory[0]) && slash(directory[1]);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The entry without the quotes PATH may put around it.
std::wstring unquoted(std::wstring entry) {
    std::erase(entry, L'"');
    return entry;
}

}  // namespace

std::string program_to_run(std::string_view name) {
    const std::wstring file = wide_from_utf8(name) + L".exe";
    const std::wstring path = environment_variable(L"PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring directory = unquoted(path.substr(start, end - start));
        start = end + 1;
        if (!is_absolute(directory)) continue;
        if (directory.back() != L'\\' && directory.back() != L'/') directory += L'\\';
        if (is_file(directory + file)) return utf8_from_wide(directory + file);
    }
    return {};  // nothing to start: starting it fails
}

}  // namespace velto
