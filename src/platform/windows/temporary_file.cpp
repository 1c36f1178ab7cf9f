// Private temporary files on Windows: in TMPDIR when it is set, else the
// user's own temporary directory (GetTempPathW), created with CREATE_NEW
// (which opens nothing that exists, a reparse point included) and a DACL
// that lets only this user in, the counterpart of 0600. curl opens the file
// by its name, so it cannot be deleted on close: a hard kill leaves it.

#include "platform/temporary_file.hpp"

#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace velto {
namespace {

std::string temporary_directory() {
    if (const wchar_t* tmpdir = ::_wgetenv(L"TMPDIR")) return utf8_from_wide(tmpdir);
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(directory)), directory);
    if (length == 0 || length > MAX_PATH) return {};
    return utf8_from_wide(std::wstring_view(directory, length));
}

// This process's user, as the SID its token carries; empty when not told.
std::vector<char> user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    const bool told = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!told) return {};
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<char> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

// A security descriptor whose DACL grants this user alone reading and
// writing, and takes nothing from the directory's inheritable entries.
struct OwnerOnly {
    std::vector<char> sid = user_sid();
    std::vector<char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    bool made = false;

    OwnerOnly() {
        if (sid.empty()) return;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid.data()));
        auto* list = reinterpret_cast<ACL*>(acl.data());
        made = ::InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
               ::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_READ | GENERIC_WRITE | DELETE, sid.data()) &&
               ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               ::SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
               ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

}  // namespace

std::string temporary_file_path(std::string_view name) {
    std::string path = temporary_directory();
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
    return path;
}

Expected<Handle, FileCreationFailure> create_private_file(const std::string& path) noexcept {
    OwnerOnly owner_only;
    if (!owner_only.made) return Unexpected(FileCreationFailure{false, OsError(static_cast<int>(::GetLastError()))});
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &owner_only.descriptor, FALSE};
    // Shared for reading and removal: curl reads it while it is ours, and it is removed by name.
    const HANDLE file = ::CreateFileW(wide_from_utf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return Unexpected(FileCreationFailure{taken, OsError(static_cast<int>(error))});
    }
    return Handle(file);
}

void remove_file(const std::string& path) noexcept { ::DeleteFileW(wide_from_utf8(path).c_str()); }

}  // namespace velto
