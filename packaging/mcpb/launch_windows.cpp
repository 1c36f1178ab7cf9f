// Starts the bundle's velto-mcp.exe on Windows, as launch.sh starts the
// POSIX binaries: velto-mcp-launch.exe <api> <auth-file> <auth-user>.
//
// The host fills in every setting of the manifest's command, and one the user
// left empty arrives as "" or as the literal "${user_config.KEY}", which
// velto-mcp would take for a path or a name: such a setting is not passed.
// There is no sh on Windows, and a .cmd or .bat launcher would have cmd.exe
// parse the settings again (the flaw behind CVE-2024-24576), hence this
// program. It cannot exec: velto-mcp runs as its child, with the three
// standard streams and no other handle, in a job that kills it when the
// launcher ends, however it ends (velto-mcp also ends with its parent), and
// the launcher exits with velto-mcp's status. Errors are one line on stderr
// and status 1, as launch.sh's.

#include "platform/os_error.hpp"
#include "platform/windows/child_start.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr UINT FAILED = 1;
constexpr std::wstring_view SERVER = L"velto-mcp.exe";

// The system's text for `code`, as velto-mcp gives it.
std::string described(DWORD code) { return velto::OsError(static_cast<int>(code)).describe(); }

[[noreturn]] void fail(const std::string& message) {
    const std::string line = "velto-mcp: " + message + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::ExitProcess(FAILED);
}

[[noreturn]] void fail_with_last_error(const std::string& what) { fail(what + ": " + described(::GetLastError())); }

// A setting the user filled in: neither empty nor the host's placeholder.
bool given(std::wstring_view setting) {
    constexpr std::wstring_view placeholder = L"${user_config.";
    const bool unfilled = setting.size() > placeholder.size() && setting.starts_with(placeholder) &&
                          setting.ends_with(L'}');
    return !setting.empty() && !unfilled;
}

std::vector<std::wstring> server_args(int argc, wchar_t** argv) {
    if (argc < 2) fail("velto-mcp-launch.exe needs the node's API URL");
    std::vector<std::wstring> args{argv[1]};
    if (argc > 2 && given(argv[2])) args.insert(args.end(), {L"--auth-file", argv[2]});
    if (argc > 3 && given(argv[3])) args.insert(args.end(), {L"--auth-user", argv[3]});
    return args;
}

// velto-mcp.exe in the launcher's own folder.
std::wstring server_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) fail_with_last_error("cannot find the launcher's own folder");
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(2 * path.size());
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    return path.append(SERVER);
}

// Inheritable copies of the launcher's standard streams, for velto-mcp
// alone; a stream the launcher lacks, or cannot copy, stays none.
void copy_own_streams(velto::ChildStreams& streams) {
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < 3; ++i) {
        const HANDLE own = ::GetStdHandle(which[i]);
        if (own != nullptr && own != INVALID_HANDLE_VALUE) streams.items[i] = velto::inheritable(own);
    }
}

// A job that kills what is in it when its one handle, the launcher's, closes.
HANDLE job_for_velto_mcp() {
    const HANDLE job = velto::kill_on_close_job();
    if (job == nullptr) fail_with_last_error("cannot make a job for velto-mcp");
    return job;
}

// velto-mcp started suspended, put in `job` and let run: its process handle.
HANDLE start_in_job(const std::wstring& path, const std::vector<std::wstring>& args, HANDLE job) {
    velto::ChildStreams streams;
    copy_own_streams(streams);
    const velto::Expected<PROCESS_INFORMATION, velto::OsError> started =
        velto::start_suspended(path, velto::command_line(path, args), streams);
    if (!started) {
        const int error = started.error().code();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            fail("the bundle is incomplete: win32/velto-mcp.exe is missing");
        fail("cannot start " + velto::utf8_from_wide(path) + ": " + started.error().describe());
    }
    if (const std::optional<velto::OsError> refused = velto::run_in_job(*started, job, FAILED))
        fail("cannot put velto-mcp in a job: " + refused->describe());
    return started->hProcess;
}

// Ctrl-C and Ctrl-Break reach velto-mcp too, which ends on them with a status
// of its own: the launcher outlives them to pass that status on. (Ignoring
// them instead, with a null handler, would be inherited by velto-mcp.)
BOOL WINAPI outlive_interrupts(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> args = server_args(argc, argv);
    const HANDLE job = job_for_velto_mcp();
    ::SetConsoleCtrlHandler(outlive_interrupts, TRUE);
    const HANDLE server = start_in_job(server_path(), args, job);
    ::WaitForSingleObject(server, INFINITE);
    DWORD status = FAILED;
    if (!::GetExitCodeProcess(server, &status)) fail_with_last_error("cannot tell how velto-mcp ended");
    return static_cast<int>(status);
}
