// What the terminal wizard needs of the system: Ctrl-C, caught instead of killing the run and handed to the
// main thread, which asks whether to close; and the terminal's width.
#pragma once

namespace app::console {

bool InstallInterruptHandler();
// Takes what Ctrl-C presses are pending; true when there was one within `timeoutMs`.
bool WaitForInterrupt(int timeoutMs);

// The columns of the terminal on standard output, else $COLUMNS, else `otherwise`.
int TerminalColumns(int otherwise);

}  // namespace app::console
