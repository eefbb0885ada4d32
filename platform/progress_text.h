// Where the firmware transfer's progress text goes. By default standard output, flushed after each piece (the
// windows have no console, so it is seen only where standard output is redirected). The console front end
// takes it over so that the text and its own progress bar share the terminal without garbling each other.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

using ProgressTextSink = std::function<void(std::string_view text)>;

// Installs a sink (an empty one restores standard output). Install before any worker starts.
void SetProgressTextSink(ProgressTextSink sink);
void WriteProgressText(std::string_view text);

}  // namespace platform
