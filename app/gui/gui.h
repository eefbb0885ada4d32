// The windows of qk950-tool.
#pragma once

#include <string>

namespace app::gui {

// Runs the main window until it closes; returns the process's exit code. `language` names a catalog (.mo) to
// use instead of qk950-tool.mo beside the program.
int RunWindows(int argc, char** argv, const std::string& language);

}  // namespace app::gui
