#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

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

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

}  // namespace platform
