#include <array>
#include <string_view>

#include "app/console/console.h"
#include "app/wizard.h"

namespace app::console {

namespace {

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
    std::string_view missing;  // the error when the value is absent or empty
    std::string (*take)(Options& o, const std::string& value);
};

constexpr std::string_view kModeChoices = "keep-settings (0), firmware-only (1) or restore-settings (2)";

const std::array<OptionRule, 11> kOptionTable = {{
    {"port", 'p', "PORT", "--port needs a port, e.g. --port /dev/ttyUSB0",
     [](Options& o, const std::string& v) {
         o.port = v;
         return std::string();
     }},
    {"mode", 'm', "MODE", "--mode needs a mode: keep-settings, firmware-only or restore-settings",
     [](Options& o, const std::string& v) {
         return ParseMode(v, &o.mode) ? std::string()
                                      : "unknown mode '" + v + "': use " + std::string(kModeChoices);
     }},
    {"firmware", 'f', "FILE", "--firmware needs a firmware file",
     [](Options& o, const std::string& v) {
         o.firmware = v;
         return std::string();
     }},
    {"language", 'l', "LANG", "--language needs ru, en, zh_CN or a language catalog (.mo file)",
     [](Options& o, const std::string& v) {
         o.language = v;
         return std::string();
     }},
    {"profile", '\0', "FILE", "--profile needs a settings profile file, e.g. --profile tracker-1.pro",
     [](Options& o, const std::string& v) {
         o.profile = v;
         return std::string();
     }},
    {"log", '\0', "FILE", "--log needs a file to write the log to",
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

const OptionRule* FindLong(std::string_view name) {
    for (const OptionRule& s : kOptionTable) {
        if (s.longName == name) return &s;
    }
    return nullptr;
}

const OptionRule* FindShort(char name) {
    for (const OptionRule& s : kOptionTable) {
        if (s.shortName != '\0' && s.shortName == name) return &s;
    }
    return nullptr;
}

}  // namespace

std::string UsageText() {
    return "Usage:\n"
           "  qk950-tool [-l LANG]                    open the windows\n"
           "  qk950-tool -p PORT -m MODE [-f FILE [--force-image]] [--profile FILE] [-l LANG] [-q]\n"
           "             [--log FILE]\n"
           "                                          run the upgrade in this terminal\n"
           "  qk950-tool --list-ports                 list the serial ports (PORT<TAB>NAME)\n"
           "  qk950-tool --help | --version\n"
           "\n"
           "Options:\n"
           "  -p, --port PORT       the tracker's serial port, e.g. /dev/ttyUSB0 (see --list-ports)\n"
           "  -m, --mode MODE       what to do, one of:\n"
           "        keep-settings    (0)  upload firmware, saving and restoring the tracker's settings\n"
           "        firmware-only    (1)  upload firmware; the tracker's settings may change\n"
           "        restore-settings (2)  restore the saved settings without updating the firmware\n"
           "  -f, --firmware FILE   the firmware image (.dfu); needed by modes 0 and 1\n"
           "      --force-image     send FILE even though it looks like no firmware (a picture, an\n"
           "                        archive, a document, text or a program)\n"
           "      --profile FILE    keep the tracker's settings in FILE instead of back.pro (modes 0\n"
           "                        and 2): a profile per wizard upgrades several trackers at once;\n"
           "                        mode 2 restores any profile, e.g. a dated copy beside back.pro\n"
           "  -l, --language LANG   ru, en, zh_CN, or a language catalog (.mo file); without it the\n"
           "                        locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) chooses, else Russian\n"
           "  -q, --quiet           show only errors and the closing summary\n"
           "      --log FILE        add a record of every byte on the line, every page, box and the\n"
           "                        outcome to FILE (for support)\n"
           "Each option may be given once; --port=PORT works as well as --port PORT.\n"
           "\n"
           "Exit status: 0 when the upgrade finished, 1 after a failure, 2 for bad usage, 130 when the\n"
           "technician cancelled the run.\n";
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    std::vector<const OptionRule*> given;
    auto fail = [&r](std::string message) {
        r.ok = false;
        r.error = std::move(message) + "\nRun 'qk950-tool --help' for the usage.";
        return r;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const OptionRule* option = nullptr;
        std::string value;
        bool hasInlineValue = false;
        if (arg.starts_with("--") && arg.size() > 2) {
            const std::size_t eq = arg.find('=');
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
        if (!option) return fail("unknown option '" + arg + "'");
        const std::string name = "--" + std::string(option->longName);
        for (const OptionRule* g : given) {
            if (g == option) return fail(name + " is given twice: give it once");
        }
        given.push_back(option);
        if (option->value.empty()) {
            if (hasInlineValue) return fail(name + " takes no value");
        } else if (!hasInlineValue) {
            if (i + 1 >= args.size()) return fail(std::string(option->missing));
            value = args[++i];
        }
        if (!option->value.empty() && value.empty()) return fail(std::string(option->missing));
        if (std::string error = option->take(o, value); !error.empty()) return fail(error);
    }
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
        for (const OptionRule* g : given) {
            if (g->longName != "list-ports") return fail("--list-ports takes no other option");
        }
        o.action = Options::Action::ListPorts;
    } else if (isGiven("port") || isGiven("mode") || isGiven("firmware") || isGiven("quiet") ||
               isGiven("log") || isGiven("profile") || isGiven("force-image")) {
        if (!isGiven("port"))
            return fail("--port is missing: name the tracker's port (see qk950-tool --list-ports)");
        if (!isGiven("mode")) return fail("--mode is missing: use " + std::string(kModeChoices));
        if (o.mode != kRestoreSettings && !isGiven("firmware")) {
            return fail(
                "--firmware is missing: modes keep-settings and firmware-only upload a firmware file");
        }
        if (o.mode == kRestoreSettings && isGiven("force-image"))
            return fail("--force-image is for the modes that upload a firmware image");
        if (o.mode == kFirmwareOnly && isGiven("profile")) {
            return fail(
                "--profile is for keep-settings and restore-settings; firmware-only keeps no settings");
        }
        o.action = Options::Action::Run;
    } else {
        o.action = Options::Action::Windows;
    }
    r.ok = true;
    return r;
}

}  // namespace app::console
