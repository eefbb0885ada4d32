// The serial ports the technician can pick: (friendly name, port name) pairs. The matching and naming rules
// are plain functions so they can be checked on friendly-name strings; enumeration and hot-plug use libudev.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct PortEntry {
    std::string friendlyName;  // e.g. "Prolific Technology Inc. USB-Serial Controller (/dev/ttyUSB0)"
    std::string port;          // e.g. "/dev/ttyUSB0"
};

// A device is offered when its friendly name names a tty device node ("(/dev/", which we only write for ttys
// with a real device behind them) or contains "Prolific". Case-sensitive, like the names themselves.
bool MatchesPortFriendlyName(std::string_view friendlyName);

// The text between the first '(' and the first ')' after it; nothing when there is no such pair.
std::optional<std::string> ExtractPortName(std::string_view friendlyName);

// The list's order: case-insensitive, character by character, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
bool PortNameLess(std::string_view a, std::string_view b);

// Applies the matching and naming rules to enumerated friendly names and sorts the result.
std::vector<PortEntry> PortsFromFriendlyNames(const std::vector<std::string>& friendlyNames);

// Entries for QK950_EXTRA_PORTS (colon-separated device paths), "Simulated tracker (PATH)". They are added as
// they are and never pass through the matching rule.
std::vector<PortEntry> ExtraPortsFromEnvironment(const char* value);

// The friendly name of a tty from its udev properties: vendor and model from the hardware database, else the
// device's own strings, else a generic name; then " (" devnode ")".
std::string FriendlyNameFromProperties(const std::function<const char*(const char*)>& property,
                                       std::string_view devnode);

// The ports present now: the tty devices libudev knows that have a real device behind them, plus the extra
// ports of the environment, sorted.
std::vector<PortEntry> EnumeratePorts();

// Watches tty add/remove events. Poll it (cheap, never blocks); it answers true when something changed since
// the last poll.
class PortWatcher {
public:
    PortWatcher();
    ~PortWatcher();
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;
    bool Changed();
    bool Active() const;  // false when no monitor could be set up (then Changed() is always false)

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
