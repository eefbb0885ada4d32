// What the terminal wizard needs of the system: Ctrl-C, caught instead of killing the run and handed to the
// main thread, which asks whether to close; SIGTERM and SIGHUP, handed over the same way to end the run; the
// answer to that question; and the terminal's width.
#pragma once

#include <string_view>

namespace app::console {

bool InstallInterruptHandler();
// Takes what Ctrl-C presses are pending; true when there was one within `timeoutMs`. A signal that ends the
// run (below) wakes the wait as well.
bool WaitForInterrupt(int timeoutMs);
// The signal that asked the run to end as a confirmed close does (SIGTERM, SIGHUP; caught by
// InstallInterruptHandler), or 0 while none did.
int EndSignal();

// The answer to the close question, read from the terminal a byte at a time (standard input stays unbuffered
// by us, so nothing typed is held back for later). True for a yes (IsYesAnswer), at the end of input, and on
// another Ctrl-C; false for anything else.
bool ReadCloseAnswer();

// Whether a typed line (UTF-8) says yes in one of our languages: y, yes, д, да, 是, in either case and with
// spaces around. Anything else, an empty line too, is no: the run goes on.
bool IsYesAnswer(std::string_view utf8);

// The columns of the terminal on standard output, else $COLUMNS, else `otherwise`.
int TerminalColumns(int otherwise);

}  // namespace app::console
