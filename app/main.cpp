// qk950-tool: the windows, or with --port/--mode the same wizard in a terminal.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/console/console.h"
#include "platform/process.h"
#ifdef QK_WITH_GUI
#include "app/gui/gui.h"
#endif

namespace {

// A locale that is named but not installed (LANG=en_US.UTF-8 on a machine with only C.UTF-8) leaves the
// process in the 7-bit C locale, where every letter outside ASCII would be shown as '?'. Its character set
// is what matters for showing text, so a UTF-8 one is kept.
void SetLocale() {
    if (std::setlocale(LC_ALL, "") != nullptr) return;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        const std::string v(value);
        if (v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
            v.find("utf-8") != std::string::npos || v.find("UTF8") != std::string::npos) {
            std::setlocale(LC_CTYPE, "C.UTF-8");
        }
        return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    SetLocale();
    // A closed output (qk950-tool ... | head) must not end a transfer half-way with the tracker in its
    // bootloader: writes to it fail quietly instead, and the run goes on to its end.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    platform::PrepareConsole();
    using app::console::Options;
    const std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
    app::console::ParseResult parsed = app::console::ParseArguments(args);
    if (!parsed.ok || parsed.options.action != Options::Action::Windows) platform::UseParentConsole();
    // The usage and its errors speak the technician's language: the one asked for, as far as the command line
    // could be read, else the locale's. Read again so the error is told in it.
    app::console::UseLanguage(parsed.options.language);
    if (!parsed.ok) {
        parsed = app::console::ParseArguments(args);
        std::cerr << "qk950-tool: " << app::console::ForTerminal(parsed.error) << "\n";
        return app::console::kExitUsage;
    }
    const Options& options = parsed.options;
    switch (options.action) {
        case Options::Action::Help:
            std::cout << app::console::ForTerminal(app::console::UsageText());
            return 0;
        case Options::Action::Version:
            std::cout << "qk950-tool " QK_VERSION " (1003081)\n";
            return 0;
        case Options::Action::ListPorts:
            return app::console::ListPorts();
        case Options::Action::Run:
            return app::console::RunWizard(options);
        case Options::Action::Windows:
            break;
    }
#ifdef QK_WITH_GUI
    return app::gui::RunWindows(argc, argv, options.language);
#else
    std::cerr << "qk950-tool: "
              << app::console::ForTerminal(
                     app::console::TranslateText("в этой сборке нет окон: запустите обновление в терминале:"))
              << "\n"
              << app::console::ForTerminal(app::console::UsageText());
    return app::console::kExitUsage;
#endif
}
