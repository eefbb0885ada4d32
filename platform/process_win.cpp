#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>

#include "platform/process.h"
#include "platform/text.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    // In the paths' narrow form: an argument naming a file whose name is not well-formed UTF-16 (Windows
    // allows a lone surrogate) still names that file; other text reads the same as in UTF-8.
    for (int i = 1; i < count; ++i)
        args.push_back(FileSystemPath(reinterpret_cast<const char16_t*>(wide[i])));
    ::LocalFree(wide);
    return args;
}

namespace {

bool Usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// One standard stream onto the attached console, for the system's calls and the C library's alike.
void OntoConsole(DWORD which, const wchar_t* device, std::FILE* stream, const wchar_t* mode) {
    if (Usable(::GetStdHandle(which))) return;  // redirected by the shell: stays so
    HANDLE h = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    ::SetStdHandle(which, h);
    std::FILE* reopened = nullptr;
    ::_wfreopen_s(&reopened, device, mode, stream);
}

}  // namespace

void UseParentConsole() {
    if (::GetConsoleWindow() != nullptr) return;
    if (Usable(::GetStdHandle(STD_INPUT_HANDLE)) && Usable(::GetStdHandle(STD_OUTPUT_HANDLE)) &&
        Usable(::GetStdHandle(STD_ERROR_HANDLE)))
        return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    OntoConsole(STD_OUTPUT_HANDLE, L"CONOUT$", stdout, L"w");
    OntoConsole(STD_ERROR_HANDLE, L"CONOUT$", stderr, L"w");
    OntoConsole(STD_INPUT_HANDLE, L"CONIN$", stdin, L"r");
    PrepareConsole();
}

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace platform
