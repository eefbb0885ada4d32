/*
 * Holds the installed translator in one global; Say runs it on the whole built-in text first and
 * then Fill replaces the markers, so a translation's own marker order decides where each part
 * lands.
 */
#include "platform/words.h"

#include <utility>

namespace platform {

namespace {
Translator g_translator;
}  // namespace

void InstallTranslator(Translator translator) { g_translator = std::move(translator); }

std::string Say(std::string_view builtIn, const std::vector<std::string>& parts) {
    return Fill(g_translator ? g_translator(builtIn) : std::string(builtIn), parts);
}

std::string Fill(std::string_view text, const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            // For "%2", n is 1 and parts[1] is put in. With only one part, the test fails and both
            // characters are copied as they stand.
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < parts.size()) {
                out += parts[n];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace platform
