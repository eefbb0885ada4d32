#include "app/console/terminal_language.h"

#include "app/console/console.h"
#include "app/language.h"
#include "app/translation.h"
#include "platform/text.h"
#include "platform/words.h"

namespace app::console {

namespace {

MessageCatalog g_catalog;
// Why the language asked for could not be had; empty when it was.
std::string g_refusal;

// A terminal whose character set has no Cyrillic (the C locale of a bare ssh session, su - or a container)
// would show every Russian letter as '?': when nobody asked for a language, English is one it can show.
std::string_view TerminalFallbackLanguage() {
    return platform::NarrowKeeps(u"\u0416") ? kBuiltInLanguage : std::string_view("en");
}

// The layers below the front ends build their messages (cause lines, refusals) through the same catalog.
void SpeakForEveryLayer() {
    platform::InstallTranslator([](std::string_view text) { return std::string(g_catalog.Translate(text)); });
}

}  // namespace

void UseLanguage(std::string_view option) {
    SpeakForEveryLayer();
    g_refusal.clear();
    const LanguageChoice choice = ChooseLanguageForThisProcess(option, TerminalFallbackLanguage());
    if (!choice.ok) {
        g_refusal = choice.error;
    } else if (!choice.catalog.empty()) {
        g_catalog.Load(choice.catalog, &g_refusal);
    }
}

std::string LanguageRefusal() { return g_refusal; }

std::string TranslateText(std::string_view text) { return std::string(g_catalog.Translate(text)); }

std::string TranslatePlural(std::string_view one, std::string_view few, std::string_view many,
                            std::int64_t n) {
    return std::string(g_catalog.TranslatePlural(one, few, many, n));
}

std::string ForTerminal(std::string_view utf8) { return platform::ToNarrow(platform::Utf16(utf8)); }

std::string Show(std::string_view utf8) { return ForTerminal(TranslateText(utf8)); }

}  // namespace app::console
