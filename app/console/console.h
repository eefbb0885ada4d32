// The command line of qk950-tool and the wizard in a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app::console {

struct Options {
    enum class Action { Windows, Run, ListPorts, Help, Version };
    Action action = Action::Windows;
    std::string port;
    std::int32_t mode = -1;
    std::string firmware;
    std::string language;  // a language catalog named with --language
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

std::string UsageText();
int ListPorts();
// Checks the input, then runs the wizard's pages for the mode; returns the exit status (a confirmed close
// ends the process from inside with kExitFailed).
int RunWizard(const Options& options);

}  // namespace app::console
