// Which language catalog the program uses: the one named on the command line, else the first of the locale
// variables that names a language we ship, else none (the built-in Russian texts).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The languages we ship a catalog for. Russian is built in.
inline constexpr std::string_view kBuiltInLanguage = "ru";
std::vector<std::string_view> ShippedLanguages();

struct LanguageChoice {
    bool ok = true;
    std::string language;  // "ru", "en", "zh_CN", or empty for a catalog named by its file
    std::string catalog;   // the .mo file to load; empty: the built-in texts
    std::string error;     // when !ok: what is wrong and what to do
};

using EnvLookup = std::function<const char*(const char*)>;

// `option` is --language's value (empty when not given): a shipped language's name or a catalog file.
// `catalogFolders` are searched in order for qk950-tool.<lang>.mo and <lang>/LC_MESSAGES/qk950-tool.mo.
// `fallback` is the language when neither the option nor the locale names one we ship.
LanguageChoice ChooseLanguage(std::string_view option, const EnvLookup& env,
                              const std::vector<std::string>& catalogFolders,
                              std::string_view fallback = kBuiltInLanguage);

// The language the locale variables ask for, among the shipped ones and Russian: LANGUAGE (a list, which is
// followed only when the locale itself is not C/POSIX), then LC_ALL, LC_MESSAGES, LANG. Empty: none matches.
std::string LanguageFromLocale(const EnvLookup& env);

// Where an installed or a built program finds its catalogs: beside it, and under <prefix>/share/locale.
std::vector<std::string> CatalogFolders(const std::string& executableFolder);

// The locale name for a Windows UI language identifier (LANGID), e.g. 0x0409 -> "en_US", 0x0804 -> "zh_CN",
// 0x0404 -> "zh_TW"; empty for a language we have no name for.
std::string LocaleForWindowsLanguage(unsigned langId);

// On Windows, the language the installer recorded for the program: "Language" under `key` in the user's
// registry, else the machine's, when it names one we speak ("ru", "en", "zh_CN"). Empty elsewhere or when
// none.
std::string RecordedLanguage(std::u16string_view key = u"Software\\qk950-tool");

// The same, for the running program with the process's environment. On Windows, which sets none of the locale
// variables, the installer's recorded choice, else the user's UI language, stands in for them when none is
// set.
LanguageChoice ChooseLanguageForThisProcess(std::string_view option,
                                            std::string_view fallback = kBuiltInLanguage);

}  // namespace app
