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

}  // namespace

std::string UsageText() {
    return "Usage:\n"
           "  qk950-tool                              open the windows\n"
           "  qk950-tool --port PORT --mode MODE [--firmware FILE] [--language FILE]\n"
           "                                          run the upgrade in this terminal\n"
           "  qk950-tool --list-ports                 list the serial ports (PORT<TAB>NAME)\n"
           "  qk950-tool --help | --version\n"
           "\n"
           "MODE is one of:\n"
           "  keep-settings    (0)  upload firmware, saving and restoring the tracker's settings\n"
           "  firmware-only    (1)  upload firmware; the tracker's settings may change\n"
           "  restore-settings (2)  restore the saved settings without updating the firmware\n"
           "Modes 0 and 1 need --firmware FILE (a .dfu image).\n"
           "--language FILE uses a language catalog (.mo) instead of qk950-tool.mo beside the program.\n"
           "\n"
           "Exit status: 0 when the upgrade finished, 1 after a failure or a confirmed cancel, 2 for bad "
           "usage.\n";
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
    ParseResult r;
    Options& o = r.options;
    bool portGiven = false, modeGiven = false, firmwareGiven = false, listPorts = false;
    auto fail = [&r](std::string message) {
        r.ok = false;
        r.error = std::move(message) + "\nRun 'qk950-tool --help' for the usage.";
        return r;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
            value = std::string(arg.substr(arg.find('=') + 1));
            arg = arg.substr(0, arg.find('='));
            hasInlineValue = true;
        }
        auto takeValue = [&](std::string* out) {
            if (hasInlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            o.action = Options::Action::Help;
            r.ok = true;
            return r;
        }
        if (arg == "--version") {
            o.action = Options::Action::Version;
            r.ok = true;
            return r;
        }
        if (arg == "--list-ports") {
            listPorts = true;
        } else if (arg == "--port") {
            if (!takeValue(&o.port) || o.port.empty())
                return fail("--port needs a port, e.g. --port /dev/ttyUSB0");
            portGiven = true;
        } else if (arg == "--mode") {
            std::string m;
            if (!takeValue(&m))
                return fail("--mode needs a mode: keep-settings, firmware-only or restore-settings");
            if (!ParseMode(m, &o.mode)) {
                return fail("unknown mode '" + m +
                            "': use keep-settings (0), firmware-only (1) or restore-settings (2)");
            }
            modeGiven = true;
        } else if (arg == "--firmware") {
            if (!takeValue(&o.firmware) || o.firmware.empty())
                return fail("--firmware needs a firmware file");
            firmwareGiven = true;
        } else if (arg == "--language") {
            if (!takeValue(&o.language) || o.language.empty()) {
                return fail("--language needs a language catalog (.mo file)");
            }
        } else {
            return fail("unknown option '" + args[i] + "'");
        }
    }
    if (listPorts) {
        if (portGiven || modeGiven || firmwareGiven) return fail("--list-ports takes no other option");
        o.action = Options::Action::ListPorts;
    } else if (portGiven || modeGiven || firmwareGiven) {
        if (!portGiven)
            return fail("--port is missing: name the tracker's port (see qk950-tool --list-ports)");
        if (!modeGiven) {
            return fail(
                "--mode is missing: use keep-settings (0), firmware-only (1) or restore-settings (2)");
        }
        if (o.mode != kRestoreSettings && !firmwareGiven) {
            return fail(
                "--firmware is missing: modes keep-settings and firmware-only upload a firmware file");
        }
        o.action = Options::Action::Run;
    } else {
        o.action = Options::Action::Windows;
    }
    r.ok = true;
    return r;
}

}  // namespace app::console
