// The process's own setting-up: its arguments and its console.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's name, as narrow strings (see platform/files.h). On Windows they are taken
// from the UTF-16 command line, not from argv, which holds them in the ANSI code page and loses what that
// cannot spell.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes the console show narrow (UTF-8) text as such. Nothing to do on Linux, where the locale rules.
void PrepareConsole();

// For the terminal front end of a program built for the windows (Windows starts those without a console, so
// that none flashes up from the Start menu): the console of the shell that started it, for every standard
// stream the shell did not redirect. Nothing to do on Linux, or where there is no such shell.
void UseParentConsole();

}  // namespace platform
