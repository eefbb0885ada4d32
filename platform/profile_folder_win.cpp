// The profile folder on Windows: %LOCALAPPDATA%\qk950-tool. The user's local application data is private to
// the user (and the system), and the folder we create there inherits that.
#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <cstdlib>

#include "platform/profile_folder.h"
#include "platform/system_message_win.h"
#include "platform/text.h"
#include "platform/words.h"

namespace platform {
namespace {

// %LOCALAPPDATA% as the user's environment has it (the system sets it to the known folder at log-on; a test
// or a workshop's script may point it elsewhere), else the known folder itself.
std::u16string LocalAppData() {
    std::u16string path;
    if (const wchar_t* env = ::_wgetenv(L"LOCALAPPDATA"); env != nullptr)
        path = reinterpret_cast<const char16_t*>(env);
    if (path.empty()) {
        PWSTR known = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)) && known != nullptr)
            path = reinterpret_cast<const char16_t*>(known);
        ::CoTaskMemFree(known);
    }
    while (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    return path;
}

}  // namespace

ProfileFolder SettingsProfileFolder() {
    ProfileFolder result;
    const std::u16string base = LocalAppData();
    if (base.empty()) {
        result.error = Say(
            "нет папки локальных данных приложений, чтобы хранить профиль настроек: задайте LOCALAPPDATA");
        return result;
    }
    const std::u16string folder = base + u"\\qk950-tool";
    const auto* wfolder = reinterpret_cast<const wchar_t*>(folder.c_str());
    if (!::CreateDirectoryW(wfolder, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        result.error = Say(kCannotCreateFolder, {Utf8(folder), SystemMessage(::GetLastError())});
        return result;
    }
    const DWORD attributes = ::GetFileAttributesW(wfolder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        result.error = Say(kCannotExamineFolder, {Utf8(folder), SystemMessage(::GetLastError())});
        return result;
    }
    // A junction or link could lead the profile somewhere shared.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        result.error = Say(kNotPlainFolder, {Utf8(folder)});
        return result;
    }
    result.ok = true;
    result.path = FileSystemPath(folder);
    return result;
}

}  // namespace platform
