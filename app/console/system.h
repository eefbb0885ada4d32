// What the terminal wizard needs of the system: Ctrl-C, caught instead of killing the run and handed to the
// main thread, which asks whether to close; the answer to that question; and the terminal's width.
#pragma once

namespace app::console {

bool InstallInterruptHandler();
// Takes what Ctrl-C presses are pending; true when there was one within `timeoutMs`.
bool WaitForInterrupt(int timeoutMs);

// The answer to the close question, read from the terminal a byte at a time (standard input stays unbuffered
// by us, so nothing typed is held back for later). True for "y"/"Y", at the end of input, and on another
// Ctrl-C; false for anything else.
bool ReadCloseAnswer();

// The columns of the terminal on standard output, else $COLUMNS, else `otherwise`.
int TerminalColumns(int otherwise);

}  // namespace app::console
