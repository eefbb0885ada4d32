// qk950-tool.com: the console program beside qk950-tool.exe. The .exe is built for the windows, so cmd.exe
// neither waits for it nor takes its exit status; cmd.exe prefers a .com of the same name when the technician
// types `qk950-tool`, and this one runs the .exe with the same arguments, waits for it and returns its
// status. It needs nothing of ours: the .exe does all the work, this only holds the shell until it is done.
#include <windows.h>

#include <string>

namespace {

// What the shell reads after a run that could not even start: the program's "it failed" status.
constexpr DWORD kNotStarted = 1;

// Ctrl-C and Ctrl-Break reach every process of the console, the .exe among them, which decides what a stop
// means for the tracker. This program must outlive it to pass its status on, so it lets the event go by.
BOOL WINAPI LetTheProgramAnswer(DWORD /*event*/) { return TRUE; }

// The rest of the command line after the program's own name, as the shell wrote it: quoting and spaces stay
// exactly as the technician typed them. The name is read as the system reads a program's name (a quoted run,
// or up to the first blank), which differs from how the arguments after it are read.
std::wstring ArgumentsAfterName(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    return p;
}

// The .exe beside this program: the same path with its extension changed.
std::wstring ProgramBeside() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) path.resize(dot);
    return path + L".exe";
}

// The .exe writes to the same streams as this program: the shell's console, or the file or pipe the shell
// sent a stream to. The .exe takes a handle it can use as it is, and joins this program's console (the
// shell's) for one it cannot, as it does when a shell starts it directly.
HANDLE Passed(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

void SayNotStarted(const std::wstring& program, DWORD error) {
    wchar_t* reason = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr);
    std::wstring text = L"qk950-tool: " + program + L" could not be started";
    if (reason != nullptr) {
        std::wstring why(reason);
        ::LocalFree(reason);
        while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r' || why.back() == L' '))
            why.pop_back();
        text += L" (" + why + L")";
    }
    text += L". It belongs in the same folder as qk950-tool.com; install qk950-tool again.\r\n";
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(err, &mode)) {
        ::WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr,
                          nullptr);
    ::WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

}  // namespace

int wmain() {
    ::SetConsoleCtrlHandler(LetTheProgramAnswer, TRUE);
    const std::wstring program = ProgramBeside();
    std::wstring line = L"\"" + program + L"\"" + ArgumentsAfterName(::GetCommandLineW());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Passed(STD_INPUT_HANDLE);
    startup.hStdOutput = Passed(STD_OUTPUT_HANDLE);
    startup.hStdError = Passed(STD_ERROR_HANDLE);
    // The .exe writes and reads its text as UTF-8; the console is put back as it was once the .exe is done.
    const UINT outputPage = ::GetConsoleOutputCP();
    const UINT inputPage = ::GetConsoleCP();
    if (outputPage != 0) ::SetConsoleOutputCP(CP_UTF8);
    if (inputPage != 0) ::SetConsoleCP(CP_UTF8);
    PROCESS_INFORMATION child{};
    DWORD status = kNotStarted;
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &child)) {
        SayNotStarted(program, ::GetLastError());
    } else {
        ::CloseHandle(child.hThread);
        ::WaitForSingleObject(child.hProcess, INFINITE);
        if (!::GetExitCodeProcess(child.hProcess, &status)) status = kNotStarted;
        ::CloseHandle(child.hProcess);
    }
    if (outputPage != 0) ::SetConsoleOutputCP(outputPage);
    if (inputPage != 0) ::SetConsoleCP(inputPage);
    return static_cast<int>(status);
}
