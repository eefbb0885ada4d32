/*
 * Turns the command line into an Options value and a chosen action, and builds the usage text.
 * ParseArguments walks the arguments once and looks each one up in kOptionTable by its long or
 * short name. It rejects repeated options and misplaced values, and lets each rule's take store
 * the value. It then settles the action from the options given: help first, then version,
 * list-ports, a run, and with none of these, the windows. Every text shown goes through Tr, and
 * UsageTexts lists the same constants for the catalogs.
 */
#include <array>
#include <string_view>

#include "app/console/console.h"
#include "app/console/run_summary.h"
#include "app/wizard.h"

namespace app::console {

namespace {

#ifdef _WIN32
// Fills %1 in the usage and in the missing-value errors; it is inserted as it stands and never
// translated.
constexpr std::string_view kPortExample = "COM3";
// Fills %2 of kUsage, under the -l option, when built for Windows.
constexpr std::string_view kLanguageSource =
    "без неё — язык, выбранный при установке, или язык интерфейса Windows, иначе русский";
// cmd.exe does not wait for a windowed program; the console companion beside it does, and passes its status.
constexpr std::string_view kSystemNote =
    "В командной строке вводите qk950-tool без .exe: тогда qk950-tool.com дождётся конца\n"
    "запуска и вернёт его код выхода.\n";
#else
constexpr std::string_view kPortExample = "/dev/ttyUSB0";
constexpr std::string_view kLanguageSource =
    "без неё выбирает локаль (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), иначе русский";
// Empty here, so UsageText and UsageTexts add no system note on this platform.
constexpr std::string_view kSystemNote{};
#endif

// UsageText fills %1 with kPortExample and %2 with the translated kLanguageSource; the mode digits
// listed are the ones ParseMode accepts.
constexpr std::string_view kUsage =
    "Запуск:\n"
    "  qk950-tool [-l LANG]                    открыть окна\n"
    "  qk950-tool -p PORT -m MODE [-f FILE [--force-image]] [--profile FILE] [-l LANG] [-q]\n"
    "             [--log FILE]\n"
    "                                          выполнить обновление в этом терминале\n"
    "  qk950-tool --list-ports                 список последовательных портов (PORT<TAB>NAME)\n"
    "  qk950-tool --help | --version\n"
    "\n"
    "Опции:\n"
    "  -p, --port PORT       последовательный порт трекера, например %1 (см. --list-ports)\n"
    "  -m, --mode MODE       что сделать, одно из:\n"
    "        keep-settings    (0)  загрузить прошивку, сохранив и восстановив настройки трекера\n"
    "        firmware-only    (1)  загрузить прошивку; настройки трекера могут измениться\n"
    "        restore-settings (2)  восстановить сохранённые настройки без обновления прошивки\n"
    "  -f, --firmware FILE   образ прошивки (.dfu); нужен режимам 0 и 1\n"
    "      --force-image     отправить FILE, даже если он не похож на прошивку (картинка,\n"
    "                        архив, документ, текст или программа)\n"
    "      --profile FILE    хранить настройки трекера в FILE вместо back.pro (режимы 0 и 2):\n"
    "                        свой профиль у каждого мастера позволяет обновлять несколько\n"
    "                        трекеров сразу; режим 2 восстанавливает любой профиль, например\n"
    "                        датированную копию рядом с back.pro\n"
    "  -l, --language LANG   ru, en, zh_CN или каталог языка (файл .mo);\n"
    "                        %2\n"
    "  -q, --quiet           показывать только ошибки и итог\n"
    "      --log FILE        дописывать в FILE каждый байт линии, каждую страницу, окно и\n"
    "                        исход (для поддержки); без неё журнал запуска сохраняется рядом\n"
    "                        с back.pro (последние 10), итог называет его\n"
    "Каждую опцию можно указать один раз; --port=PORT работает так же, как --port PORT.\n"
    "\n"
    "Код выхода: 0 — обновление завершено, 1 — после ошибки, 2 — неверный запуск,\n"
    "130 — запуск отменён техником.\n";

// Shown when --port has no value, with kPortExample in %1; none of the other missing-value texts
// below holds a %1.
constexpr std::string_view kNeedsPort = "--port: укажите порт, например --port %1";
constexpr std::string_view kNeedsMode =
    "--mode: укажите режим: keep-settings, firmware-only или restore-settings";
constexpr std::string_view kUnknownMode =
    "Неизвестный режим «%1»: используйте keep-settings (0), firmware-only (1) или restore-settings (2)";
constexpr std::string_view kNeedsFirmware = "--firmware: укажите файл прошивки";
constexpr std::string_view kNeedsLanguage = "--language: укажите ru, en, zh_CN или каталог языка (файл .mo)";
constexpr std::string_view kNeedsProfile =
    "--profile: укажите файл профиля настроек, например --profile tracker-1.pro";
constexpr std::string_view kNeedsLog = "--log: укажите файл для журнала";
constexpr std::string_view kUnknownOption = "Неизвестная опция «%1»";
// %1 is the option's long name with its dashes, even when the option was given in its short form.
constexpr std::string_view kGivenTwice = "%1 указана дважды: укажите её один раз";
constexpr std::string_view kTakesNoValue = "%1 не принимает значения";
constexpr std::string_view kListPortsAlone = "--list-ports не сочетается с другими опциями";
constexpr std::string_view kPortMissing = "Нет --port: укажите порт трекера (см. qk950-tool --list-ports)";
constexpr std::string_view kModeMissing =
    "Нет --mode: используйте keep-settings (0), firmware-only (1) или restore-settings (2)";
constexpr std::string_view kFirmwareMissing =
    "Нет --firmware: режимы keep-settings и firmware-only загружают файл прошивки";
constexpr std::string_view kForceImageAlone =
    "--force-image нужна только режимам, загружающим образ прошивки";
constexpr std::string_view kProfileNotHere =
    "--profile нужна только режимам keep-settings и restore-settings; firmware-only настройки не сохраняет";
constexpr std::string_view kSeeHelp = "Справка: qk950-tool --help";

// Every text shown to the technician passes through here, so the language chosen with UseLanguage
// applies.
std::string Tr(std::string_view text) { return TranslateText(text); }

// Accepts the mode's name or its digit: "firmware-only" and "1" both give kFirmwareOnly. Anything
// else leaves *mode unchanged and returns false, which the --mode rule turns into kUnknownMode.
bool ParseMode(std::string_view text, std::int32_t* mode) {
    if (text == "keep-settings" || text == "0")
        *mode = kKeepSettings;
    else if (text == "firmware-only" || text == "1")
        *mode = kFirmwareOnly;
    else if (text == "restore-settings" || text == "2")
        *mode = kRestoreSettings;
    else
        return false;
    return true;
}

// One option of the command line. `take` stores the option (and its value, for one that has a value) and
// returns an error text, or an empty one when the value is good.
struct OptionRule {
    std::string_view longName;
    char shortName;            // '\0': none
    std::string_view value;    // the value's name in the usage; empty: the option takes none
    std::string_view missing;  // the error when the value is absent or empty (a built-in text)
    // Called only after the parser has checked the value: never empty for an option that has a
    // value name, and empty for a flag.
    std::string (*take)(Options& o, const std::string& value);
};

// The lookups return the first match, and each long and short name appears only once. Flags have
// an empty value name and an empty missing text, so the parser refuses any value given to them.
const std::array<OptionRule, 11> kOptionTable = {{
    {"port", 'p', "PORT", kNeedsPort,
     [](Options& o, const std::string& v) {
         o.port = v;
         return std::string();
     }},
    {"mode", 'm', "MODE", kNeedsMode,
     [](Options& o, const std::string& v) {
         // The only rule that can refuse a value; an unknown mode stops the parse and quotes the
         // value back.
         return ParseMode(v, &o.mode) ? std::string() : Fill(Tr(kUnknownMode), {v});
     }},
    {"firmware", 'f', "FILE", kNeedsFirmware,
     [](Options& o, const std::string& v) {
         o.firmware = v;
         return std::string();
     }},
    {"language", 'l', "LANG", kNeedsLanguage,
     [](Options& o, const std::string& v) {
         o.language = v;
         return std::string();
     }},
    {"profile", '\0', "FILE", kNeedsProfile,
     [](Options& o, const std::string& v) {
         o.profile = v;
         return std::string();
     }},
    {"log", '\0', "FILE", kNeedsLog,
     [](Options& o, const std::string& v) {
         o.log = v;
         return std::string();
     }},
    {"force-image", '\0', "", "",
     [](Options& o, const std::string&) {
         o.forceImage = true;
         return std::string();
     }},
    {"quiet", 'q', "", "",
     [](Options& o, const std::string&) {
         o.quiet = true;
         return std::string();
     }},
    {"list-ports", '\0', "", "",
     [](Options& o, const std::string&) {
         // This action is provisional: after the loop, ParseArguments sets the final action from
         // the options given.
         o.action = Options::Action::ListPorts;
         return std::string();
     }},
    {"help", 'h', "", "",
     [](Options& o, const std::string&) {
         o.action = Options::Action::Help;
         return std::string();
     }},
    {"version", '\0', "", "",
     [](Options& o, const std::string&) {
         o.action = Options::Action::Version;
         return std::string();
     }},
}};

// Compares whole names, so a prefix such as --po finds nothing.
const OptionRule* FindLong(std::string_view name) {
    for (const OptionRule& s : kOptionTable) {
        if (s.longName == name) return &s;
    }
    return nullptr;
}

// Skipping '\0' entries keeps a NUL character from matching an option that has no short form.
const OptionRule* FindShort(char name) {
    for (const OptionRule& s : kOptionTable) {
        if (s.shortName != '\0' && s.shortName == name) return &s;
    }
    return nullptr;
}

}  // namespace

// Builds the translated usage; on Windows, the note about the .com companion follows after a blank
// line.
std::string UsageText() {
    std::string usage = Fill(Tr(kUsage), {std::string(kPortExample), Tr(kLanguageSource)});
    if (!kSystemNote.empty()) usage += "\n" + Tr(kSystemNote);
    return usage;
}

std::vector<std::string_view> UsageTexts() {
    // These are the constants this file passes to Tr; kPortExample is left out because it is never
    // translated.
    std::vector<std::string_view> texts = {
        kUsage,           kLanguageSource,  kNeedsPort,      kNeedsMode,   kUnknownMode,
        kNeedsFirmware,   kNeedsLanguage,   kNeedsProfile,   kNeedsLog,    kUnknownOption,
        kGivenTwice,      kTakesNoValue,    kListPortsAlone, kPortMissing, kModeMissing,
        kFirmwareMissing, kForceImageAlone, kProfileNotHere, kSeeHelp};
    if (!kSystemNote.empty()) texts.push_back(kSystemNote);
    return texts;
}

// Accepts options only: a positional word, a lone '-' or a lone '--' fails as an unknown option.
// On the first error it returns at once, with ok false and the error followed by the help hint. On
// success ok is true and options.action says what to do. Options stored before an error remain in
// the returned value.
ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    // Options seen so far, kept as table entries, so -p and --port count as the same option for
    // the repeat check.
    std::vector<const OptionRule*> given;
    // Returns a copy of r, so each caller writes return fail(...).
    auto fail = [&r](std::string message) {
        r.ok = false;
        r.error = std::move(message) + "\n" + Tr(kSeeHelp);
        return r;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionRule* option = nullptr;
        std::string value;
        bool hasInlineValue = false;
        // Long form: the name runs from after the dashes to '=' or to the end. For example,
        // --port=COM3 finds port with the inline value COM3, and --port= gives an empty inline
        // value that the empty-value check below refuses.
        if (arg.starts_with("--") && arg.size() > 2) {
            const std::size_t eq = arg.find('=');
            // Without '=', npos as the length takes the rest of the argument.
            option = FindLong(std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2));
            if (option && eq != std::string::npos) {
                value = arg.substr(eq + 1);
                hasInlineValue = true;
            }
        } else if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-') {
            option = FindShort(arg[1]);
            if (option && arg.size() > 2) {
                if (option->value.empty())
                    option = nullptr;  // no bundling of flags: -qh is a typo more often
                value = arg.substr(2);
                hasInlineValue = true;
            }
        }
        // Reached for unknown names, for bundled flags such as -qh, and for any argument that does
        // not start with a dash.
        if (!option) return fail(Fill(Tr(kUnknownOption), {arg}));
        const std::string name = "--" + std::string(option->longName);
        // Checked before the value, so a repeated option is reported even when its value would
        // also be missing.
        for (const OptionRule* g : given) {
            if (g == option) return fail(Fill(Tr(kGivenTwice), {name}));
        }
        given.push_back(option);
        if (option->value.empty()) {
            if (hasInlineValue) return fail(Fill(Tr(kTakesNoValue), {name}));
        } else if (!hasInlineValue) {
            // A value option at the very end, such as a trailing -p, reports its missing-value
            // text.
            if (i + 1 >= args.size()) return fail(Fill(Tr(option->missing), {std::string(kPortExample)}));
            // Takes the next argument whatever it looks like, so --port --mode takes "--mode" as
            // the port.
            value = args[++i];
        }
        // Catches both --port= and an empty next argument.
        if (!option->value.empty() && value.empty())
            return fail(Fill(Tr(option->missing), {std::string(kPortExample)}));
        if (std::string error = option->take(o, value); !error.empty()) return fail(error);
    }
    // Matches by long name, so options given in short form count too.
    auto isGiven = [&given](std::string_view name) {
        for (const OptionRule* g : given) {
            if (g->longName == name) return true;
        }
        return false;
    };
    // Help and version win over everything else that is well-formed.
    if (isGiven("help")) {
        o.action = Options::Action::Help;
    } else if (isGiven("version")) {
        o.action = Options::Action::Version;
    } else if (isGiven("list-ports")) {
        // Any option other than list-ports makes this fail, so --list-ports -q is refused while
        // --list-ports alone lists the ports.
        for (const OptionRule* g : given) {
            if (g->longName != "list-ports") return fail(Tr(kListPortsAlone));
        }
        o.action = Options::Action::ListPorts;
    } else if (isGiven("port") || isGiven("mode") || isGiven("firmware") || isGiven("quiet") ||
               isGiven("log") || isGiven("profile") || isGiven("force-image")) {
        // The checks run in this order, so the first missing piece reported is the port, then the
        // mode, then the firmware.
        if (!isGiven("port")) return fail(Tr(kPortMissing));
        if (!isGiven("mode")) return fail(Tr(kModeMissing));
        // Modes 0 and 1 send an image and need --firmware; restore-settings does not, and a
        // --firmware given with it is not refused here.
        if (o.mode != kRestoreSettings && !isGiven("firmware")) {
            return fail(Tr(kFirmwareMissing));
        }
        if (o.mode == kRestoreSettings && isGiven("force-image")) return fail(Tr(kForceImageAlone));
        // firmware-only keeps no settings, so a profile named for it is refused.
        if (o.mode == kFirmwareOnly && isGiven("profile")) {
            return fail(Tr(kProfileNotHere));
        }
        o.action = Options::Action::Run;
    } else {
        // Nothing but --language, or no arguments at all, was given, so the windows open.
        o.action = Options::Action::Windows;
    }
    r.ok = true;
    return r;
}

}  // namespace app::console
