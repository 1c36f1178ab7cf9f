// Body files on Windows: where they go without TMPDIR, and that the file made
// is this user's alone and never one that was there before.

#include "platform/temporary_file.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto {
namespace {

std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the tests' paths are ASCII
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// TMPDIR unset while a test runs, and set back as it was after.
class TmpdirUnset {
public:
    TmpdirUnset() {
        if (const wchar_t* value = ::_wgetenv(L"TMPDIR")) saved_ = value;
        ::_wputenv_s(L"TMPDIR", L"");  // an empty value removes the variable
    }
    ~TmpdirUnset() {
        if (saved_) ::_wputenv_s(L"TMPDIR", saved_->c_str());
    }
    TmpdirUnset(const TmpdirUnset&) = delete;
    TmpdirUnset& operator=(const TmpdirUnset&) = delete;

private:
    std::optional<std::wstring> saved_;
};

std::string system_temporary_directory() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    return narrow(std::wstring(directory, length));
}

std::string unique_name(const char* what) {
    return std::string("velto-test-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

std::vector<char> this_user() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
    ::CloseHandle(token);
    return user;
}

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

TEST(WindowsTemporaryFile, WithoutTmpdirGoesInTheUsersTemporaryDirectory) {
    const TmpdirUnset unset;
    EXPECT_EQ(temporary_file_path("velto-body-1"), system_temporary_directory() + "velto-body-1");
}

TEST(WindowsTemporaryFile, IsThisUsersAloneAndNeverOneThatExists) {
    const std::string path = temporary_file_path(unique_name("private"));
    remove_file(path);  // left by a run that failed midway
    {
        Expected<Handle, FileCreationFailure> made = create_private_file(path);
        ASSERT_TRUE(made.has_value()) << made.error().error.describe();
    }

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor),
              ERROR_SUCCESS);
    const std::unique_ptr<void, LocalFreer> owned(descriptor);
    ASSERT_NE(dacl, nullptr) << "a null DACL lets everyone in";
    std::vector<char> user = this_user();
    const PSID user_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    bool user_reads_and_writes = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, &entry));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // Wine keeps no DACL of a file: it shows one made from the mode
        // bits, where LocalSystem has all rights too.
        EXPECT_TRUE(::EqualSid(sid, user_sid) || ::IsWellKnownSid(sid, WinLocalSystemSid))
            << "entry " << i << " lets someone else in";
        if (::EqualSid(sid, user_sid))
            user_reads_and_writes = (allowed->Mask & (FILE_GENERIC_READ | FILE_GENERIC_WRITE)) ==
                                    (FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    }
    EXPECT_TRUE(user_reads_and_writes);

    Expected<Handle, FileCreationFailure> again = create_private_file(path);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().name_taken);
    remove_file(path);
    EXPECT_EQ(::GetFileAttributesW(wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace velto
