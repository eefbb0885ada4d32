// The command line of qk950-tool and the wizard in a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::console {

struct Options {
    enum class Action { Windows, Run, ListPorts, Help, Version };
    Action action = Action::Windows;
    std::string port;
    std::int32_t mode = -1;
    std::string firmware;
    std::string language;     // ru, en, zh_CN or a catalog file; empty: chosen by the locale
    std::string log;          // the support log's file; empty: no log
    bool quiet = false;       // errors and the closing summary only
    std::string profile;      // the settings profile named with --profile, as given
    bool forceImage = false;  // send an image that is plainly no firmware (a picture, a document...)
};

struct ParseResult {
    bool ok = false;
    Options options;
    std::string error;  // what is wrong and what to do, when !ok
};

ParseResult ParseArguments(const std::vector<std::string>& args);

// Exit statuses of the terminal wizard.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 130;  // the technician closed the run (the shell's code for Ctrl-C)
// Ended by SIGTERM or SIGHUP: this plus the signal's number, as the shell reports a process the signal
// killed.
inline constexpr int kExitSignalBase = 128;

// The texts shown before a run (the usage, its errors) in the language `option` (--language's value, perhaps
// empty) or the locale asks for; one that cannot be had leaves the built-in texts, and the run itself reports
// why. The layers below (their causes and refusals) speak it too, in the terminal and in the windows.
void UseLanguage(std::string_view option);
// A built-in text in the chosen language (UTF-8).
std::string TranslateText(std::string_view text);
// UTF-8 text as the terminal's character set writes it.
std::string ForTerminal(std::string_view utf8);

std::string UsageText();
// The usage's and the command line's texts, for the catalogs.
std::vector<std::string_view> UsageTexts();
// Every text the terminal shows that a language catalog may replace (beside the pages' own).
std::vector<std::string_view> ConsoleTexts();
int ListPorts();
// Checks the input, then runs the wizard's pages for the mode; returns the exit status (a confirmed close
// ends the process from inside, after the closing summary).
int RunWizard(const Options& options);

}  // namespace app::console
