// qk950-tool: the windows, or with --port/--mode the same wizard in a terminal.
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "app/console/console.h"
#ifdef QK_WITH_GUI
#include "app/gui/gui.h"
#endif

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    using app::console::Options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const app::console::ParseResult parsed = app::console::ParseArguments(args);
    if (!parsed.ok) {
        std::cerr << "qk950-tool: " << parsed.error << "\n";
        return app::console::kExitUsage;
    }
    const Options& options = parsed.options;
    switch (options.action) {
        case Options::Action::Help:
            std::cout << app::console::UsageText();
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
    std::cerr << "qk950-tool: this build has no windows; run the upgrade in the terminal:\n"
              << app::console::UsageText();
    return app::console::kExitUsage;
#endif
}
