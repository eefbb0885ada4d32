// Run locks on Windows: the lock file is opened without write sharing and deleted on close, so a second run
// cannot take it and the system drops it with a process that ends in any way.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/files.h"
#include "platform/files_win.h"
#include "platform/profile_folder.h"
#include "platform/run_lock.h"
#include "platform/serial_device.h"
#include "platform/system_message_win.h"
#include "platform/text.h"
#include "platform/words.h"

namespace platform {

namespace {

// The holder's line, as much of it as a message needs (a port's path has no length limit of ours).
constexpr DWORD kMaxHolderText = 4096;

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string ReadHolder(const std::u16string& path) {
    HANDLE h = ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text(kMaxHolderText, '\0');
    DWORD got = 0;
    if (!::ReadFile(h, text.data(), kMaxHolderText, &got, nullptr)) got = 0;
    ::CloseHandle(h);
    text.resize(got);
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return MaskControlCharacters(std::move(text));
}

}  // namespace

// The file goes with its handle here, whatever the options say: the system deletes it on close.
HeldLock::~HeldLock() = default;

HeldLock::Result HeldLock::TryAcquire(const std::string& path, const std::string& holder, const Options&) {
    Result result;
    const std::u16string wide = SystemPath(path);
    HANDLE h =
        ::CreateFileW(Wide(wide), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
            result.busy = true;
            result.heldBy = ReadHolder(wide);
        } else {
            result.systemError = SystemMessage(err);
            result.placeReadOnly = err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT;
            result.error = Say(kCannotUseLockFile, {path, result.systemError});
        }
        return result;
    }
    const std::string line = holder + "\n";
    DWORD written = 0;
    // Should the line fail, the lock holds all the same; only another run's message lacks the holder.
    ::SetEndOfFile(h);
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // The C run-time's descriptor owns the handle from here on; closing it closes (and deletes) the file.
    File file(::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0));
    if (!file) {
        const int err = errno;
        ::CloseHandle(h);
        result.failed = Result::Step::Lock;
        result.systemError = std::strerror(err);
        result.error = Say("не удаётся воспользоваться файлом блокировки %1", {path});
        return result;
    }
    result.lock.reset(new HeldLock(std::move(file), std::string()));
    return result;
}

std::string DescribeThisRun() {
    wchar_t name[256];
    DWORD length = static_cast<DWORD>(std::size(name));
    const std::string user = ::GetUserNameW(name, &length) ? Utf8(reinterpret_cast<const char16_t*>(name))
                                                           : std::string("unknown");
    char started[32] = "";
    std::tm local{};
    if (LocalTime(std::time(nullptr), &local))
        std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    return "qk950-tool process " + std::to_string(::GetCurrentProcessId()) + " of user " + user +
           ", started " + started;
}

// %ProgramData%, which every user may create folders in, else the user's own profile folder (then only this
// user's runs see each other).
std::string SharedLockFolder() {
    if (const wchar_t* data = ::_wgetenv(L"ProgramData"); data != nullptr && *data != L'\0') {
        const std::u16string folder =
            std::u16string(reinterpret_cast<const char16_t*>(data)) + u"\\qk950-tool";
        if (::CreateDirectoryW(Wide(folder), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
            const std::string narrow = FileSystemPath(folder);
            if (Examine(narrow, false).kind == PathInfo::Kind::Folder) return narrow;
        }
    }
    const ProfileFolder own = SettingsProfileFolder();
    return own.ok ? own.path : std::string();
}

std::vector<std::string> SharedLockFolders() {
    std::string folder = SharedLockFolder();
    return folder.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::move(folder)};
}

// COM port names are the devices themselves on Windows: one name, one lock.
PortRunLock AcquirePortRunLock(const std::string& devicePath) {
    PortRunLock out;
    const std::string folder = SharedLockFolder();
    if (folder.empty()) {
        out.refused = true;
        out.error =
            Say("нет папки для блокировки порта (в %ProgramData% и %LOCALAPPDATA% нельзя писать): "
                "проверьте систему");
        return out;
    }
    std::string name;
    for (char c : devicePath.substr(devicePath.find_last_of("\\/") + 1)) {
        name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    HeldLock::Result taken = HeldLock::TryAcquire(folder + "\\qk950-tool.port-" + name + ".lock",
                                                  DescribeThisRun() + ", port " + devicePath);
    if (taken.lock) {
        out.lock = std::move(taken.lock);
    } else if (taken.busy) {
        out.refused = true;
        out.error = Say(kPortInUse, {ShownPortName(devicePath),
                                     taken.heldBy.empty() ? Say("кто держит — неизвестно") : taken.heldBy});
    } else {
        out.refused = true;
        out.error = taken.error;
    }
    return out;
}

}  // namespace platform
