#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/console/system.h"
#include "platform/text.h"

namespace app::console {

namespace {

// The console runs its control handler on a thread of its own; an event hands the press to the main thread.
HANDLE g_interrupted = nullptr;

BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing: let the system end us
    ::SetEvent(g_interrupted);
    return TRUE;
}

}  // namespace

bool InstallInterruptHandler() {
    if (g_interrupted == nullptr) g_interrupted = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return g_interrupted != nullptr && ::SetConsoleCtrlHandler(&OnControl, TRUE);
}

bool WaitForInterrupt(int timeoutMs) {
    return ::WaitForSingleObject(g_interrupted, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

// The console is read in its line mode: a line comes whole once Enter is pressed. A Ctrl-C meanwhile ends the
// read, and counts as the answer "close".
bool ReadCloseAnswer() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string answer;
    for (;;) {
        HANDLE waits[2] = {in, g_interrupted};
        const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) {
            std::cerr << "\n" << std::flush;
            return true;
        }
        if (woke != WAIT_OBJECT_0) return true;
        char c = 0;
        DWORD n = 0;
        if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) {
            std::cerr << "\n" << std::flush;
            return true;  // end of input, or Ctrl-C during the read
        }
        if (c == '\n') break;
        if (c != '\r') answer += c;
    }
    return IsYesAnswer(platform::Utf8(platform::ToWide(answer)));
}

// A closed console window ends the process when the handler returns; it is left to the system.
int EndSignal() { return 0; }

int TerminalColumns(int otherwise) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    if (const char* c = std::getenv("COLUMNS")) {
        const int n = std::atoi(c);
        if (n > 0) return n;
    }
    return otherwise;
}

}  // namespace app::console
