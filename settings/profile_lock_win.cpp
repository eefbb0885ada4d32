// The profile lock on Windows: the lock file opened without write sharing and deleted on close. A second run
// cannot open it for writing; a killed run's handle is closed by the system, which removes the file with it.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/text.h"
#include "platform/win32_error.h"
#include "platform/words.h"
#include "settings/profile_lock.h"

namespace settings {

namespace {

constexpr const char* kLockSuffix = ".lock";
// The holder's port, as much of it as a message needs.
constexpr DWORD kMaxHolderText = 4096;

std::string HolderOf(const std::u16string& lockPath) {
    HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(lockPath.c_str()), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string text(kMaxHolderText, '\0');
    DWORD got = 0;
    if (!::ReadFile(h, text.data(), kMaxHolderText, &got, nullptr)) got = 0;
    ::CloseHandle(h);
    text.resize(got);
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return platform::MaskControlCharacters(std::move(text));
}

}  // namespace

std::unique_ptr<ProfileLock> ProfileLock::Take(const std::string& profilePath, const std::string& port,
                                               bool readOnly, std::string* why) {
    const std::string lockPath = profilePath + kLockSuffix;
    const std::u16string wide = platform::Utf16(lockPath);
    HANDLE h = ::CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
            const std::string holder = HolderOf(wide);
            *why = platform::Say(kProfileInUse,
                                 {profilePath, holder.empty() ? platform::Say(kAnotherPort) : holder});
            return nullptr;
        }
        if (readOnly && (err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT))
            return std::unique_ptr<ProfileLock>(new ProfileLock(-1, ""));
        *why = platform::Say(kProfileNotLockable, {profilePath, platform::SystemMessage(err)});
        return nullptr;
    }
    const std::string note = port + "\n";
    DWORD written = 0;
    // Should the note fail, the lock holds all the same; only the other run's message lacks the port.
    ::SetEndOfFile(h);
    ::WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written, nullptr);
    // The C run-time's descriptor owns the handle from here on; closing it closes (and deletes) the file.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) {
        ::CloseHandle(h);
        *why = platform::Say(kProfileLockFailed, {profilePath, std::strerror(errno)});
        return nullptr;
    }
    return std::unique_ptr<ProfileLock>(new ProfileLock(fd, lockPath));
}

ProfileLock::~ProfileLock() {
    if (fd_ >= 0) ::_close(fd_);
}

}  // namespace settings
