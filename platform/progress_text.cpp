/*
 * Sends progress text to an installed sink, else to flushed standard output.
 */
#include "platform/progress_text.h"

#include <cstdio>

namespace platform {
namespace {
// Unguarded: replace it only before any worker writes.
ProgressTextSink g_sink;
}  // namespace

void SetProgressTextSink(ProgressTextSink sink) { g_sink = std::move(sink); }

void WriteProgressText(std::string_view text) {
    if (g_sink) {
        g_sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace platform
