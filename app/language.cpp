/*
 * Decides which language the program speaks and which catalog file it loads. ChooseLanguage takes
 * the --language value first, else what LanguageFromLocale reads from the environment, else a
 * fallback. Every name passes through LanguagePart and Match, which reduce a locale to a language
 * in ShippedLanguages or the built-in one. For a language with a catalog it probes each folder
 * from CatalogFolders for two file layouts. ChooseLanguageForThisProcess supplies the real
 * environment and, on Windows, a locale worked out once per process from the registry or the UI
 * language.
 */
#include "app/language.h"

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif

#include "app/translation.h"
#include "platform/files.h"

namespace app {

namespace {

constexpr std::string_view kCatalogDomain = "qk950-tool";

// "zh_CN.UTF-8@x" -> "zh_CN"; "C", "POSIX" and "C.UTF-8" name no language.
std::string LanguagePart(std::string_view locale) {
    // Cuts at the codeset or modifier; npos keeps the whole string, so an empty locale gives an
    // empty part.
    const std::size_t end = locale.find_first_of(".@");
    std::string_view lang = locale.substr(0, end);
    if (lang == "C" || lang == "POSIX") return {};
    return std::string(lang);
}

// A shipped (or the built-in) language for a locale's language part: exact, then by its first part alone
// ("en_GB" -> "en", "ru_UA" -> "ru"); Chinese other than simplified finds nothing.
std::string Match(std::string_view lang) {
    // An unset or C locale matches nothing. base is the text before '_', or all of lang when there
    // is none.
    if (lang.empty()) return {};
    const std::string_view base = lang.substr(0, lang.find('_'));
    if (lang == kBuiltInLanguage || base == kBuiltInLanguage) return std::string(kBuiltInLanguage);
    for (std::string_view s : ShippedLanguages()) {
        if (s == lang) return std::string(s);
    }
    // Only shipped names without a region may match by base. For zh_TW the base is zh, but zh_CN
    // carries a region and is skipped, so the search falls through to the line below and finds
    // nothing.
    for (std::string_view s : ShippedLanguages()) {
        if (s.find('_') == std::string_view::npos && s == base) return std::string(s);
    }
    if (lang == "zh" || lang == "zh_SG") return "zh_CN";
    return {};
}

// Opened without waiting: a FIFO named as the language file is refused later, by its reader.
bool Readable(const std::string& path) {
    // Only whether the open succeeds is used. The non-blocking flag keeps the open of a FIFO from
    // waiting for a writer.
    return static_cast<bool>(platform::OpenFile(path, O_RDONLY | platform::kOpenNonBlocking));
}

}  // namespace

std::vector<std::string_view> ShippedLanguages() { return {"en", "zh_CN"}; }

std::string LanguageFromLocale(const EnvLookup& env) {
    auto get = [&env](const char* name) -> std::string_view {
        const char* v = env(name);
        return v ? std::string_view(v) : std::string_view();
    };
    std::string_view locale;
    // The first non-empty variable wins even when it names no language we have, so LC_ALL=de_DE
    // hides LANG=en_US.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = get(name);
        if (!locale.empty()) break;
    }
    // As gettext does: the LANGUAGE list counts only when the locale is not the plain C one.
    if (!LanguagePart(locale).empty()) {
        std::string_view list = get("LANGUAGE");
        // Entries are tried in order. LANGUAGE=fr:en_US gives en, because fr matches nothing and
        // en_US falls back to its base. Empty entries, as in a::b, are passed over.
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            std::string found = Match(LanguagePart(list.substr(0, colon)));
            if (!found.empty()) return found;
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    return Match(LanguagePart(locale));
}

std::vector<std::string> CatalogFolders(const std::string& executableFolder) {
    if (executableFolder.empty()) return {};
    return {executableFolder, executableFolder + "/../share/locale"};
}

LanguageChoice ChooseLanguage(std::string_view option, const EnvLookup& env,
                              const std::vector<std::string>& catalogFolders, std::string_view fallback) {
    LanguageChoice choice;
    std::string lang;
    if (!option.empty()) {
        // The option counts as a language only when Match returns it unchanged. So en_GB, which
        // matches en, and zh, which matches zh_CN, are taken as file paths.
        lang = Match(option) == option ? std::string(option) : std::string();
        if (lang.empty()) {
            // Not a language we know by name: a catalog file.
            choice.catalog = std::string(option);
            if (!Readable(choice.catalog)) {
                choice.ok = false;
                choice.error =
                    "--language " + std::string(option) +
                    ": not ru, en or zh_CN, and no readable language catalog (.mo file) by that name";
            }
            return choice;
        }
    } else {
        lang = LanguageFromLocale(env);
        // The fallback is used as given, without Match. If its catalog is missing, the last branch
        // turns it into the built-in language.
        if (lang.empty()) lang = fallback;
    }
    choice.language = lang;
    if (lang == kBuiltInLanguage) return choice;
    // Folders are tried in order, and within each the file beside the program before the installed
    // one. For folder F and en that is F/<domain>.en.mo, then F/en/LC_MESSAGES/<domain>.mo.
    for (const std::string& folder : catalogFolders) {
        // Beside a built program: qk950-tool.<lang>.mo; installed: <lang>/LC_MESSAGES/qk950-tool.mo.
        std::string beside = folder;
        beside.append("/").append(kCatalogDomain).append(".").append(lang).append(".mo");
        std::string installed = folder;
        installed.append("/").append(lang).append("/LC_MESSAGES/").append(kCatalogDomain).append(".mo");
        for (const std::string& path : {beside, installed}) {
            if (Readable(path)) {
                choice.catalog = path;
                return choice;
            }
        }
    }
    // A language asked for explicitly fails rather than quietly showing another.
    if (!option.empty()) {
        choice.ok = false;
        choice.error = "the " + lang + " language catalog is not installed beside the program: reinstall it";
    } else {
        choice.language = kBuiltInLanguage;  // the locale asked, but the catalog is missing: stay readable
    }
    return choice;
}

std::string LocaleForWindowsLanguage(unsigned langId) {
    // A LANGID keeps the primary language in its low 10 bits and the sublanguage above them.
    // 0x1004 gives primary 0x04 and sub 4, hence zh_CN.
    const unsigned primary = langId & 0x3ffu;
    const unsigned sub = langId >> 10;
    switch (primary) {
        case 0x09:
            return "en_US";
        case 0x19:
            return "ru_RU";
        case 0x04:
            // Simplified Chinese: China (2) and Singapore (4); the rest write the traditional characters.
            return sub == 2 || sub == 4 ? "zh_CN" : "zh_TW";
        default:
            return {};
    }
}

std::string RecordedLanguage(std::u16string_view key) {
#ifdef _WIN32
    const std::u16string subkey(key);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        // The buffer holds 15 characters plus the terminator. A longer value makes the call fail,
        // and the next root is tried.
        wchar_t value[16] = {};
        DWORD size = sizeof value;
        if (::RegGetValueW(root, reinterpret_cast<LPCWSTR>(subkey.c_str()), L"Language", RRF_RT_REG_SZ,
                           nullptr, value, &size) != ERROR_SUCCESS)
            continue;
        std::string language;
        // Any non-ASCII character becomes '?', so such a value never equals a known name and the
        // next root is tried.
        for (const wchar_t* c = value; *c != L'\0'; ++c) language += *c < 0x80 ? static_cast<char>(*c) : '?';
        if (language == kBuiltInLanguage) return language;
        for (std::string_view shipped : ShippedLanguages()) {
            if (language == shipped) return language;
        }
    }
#else
    (void)key;
#endif
    return {};
}

LanguageChoice ChooseLanguageForThisProcess(std::string_view option, std::string_view fallback) {
    // Computed on the first call and reused for the rest of the process. Empty leaves the real
    // environment unchanged.
    static const std::string windowsLocale = [] {
#ifdef _WIN32
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            if (v != nullptr && *v != '\0') return std::string();
        }
        std::string recorded = RecordedLanguage();
        if (!recorded.empty()) return recorded;
        return LocaleForWindowsLanguage(::GetUserDefaultUILanguage());
#else
        return std::string();
#endif
    }();
    return ChooseLanguage(
        option,
        [](const char* name) -> const char* {
            // Stands in only for LANG. LC_ALL and LC_MESSAGES were found empty when windowsLocale
            // was computed, so the lookup reaches LANG. LANGUAGE still comes from the real
            // environment.
            if (!windowsLocale.empty() && std::string_view(name) == "LANG") return windowsLocale.c_str();
            return std::getenv(name);
        },
        CatalogFolders(ExecutableFolder()), fallback);
}

}  // namespace app
