// The serial ports the technician can pick: (friendly name, port name) pairs. The matching and naming rules
// are plain functions so they can be checked on strings; enumeration and hot-plug use libudev on Linux and
// SetupAPI (with the registry's SERIALCOMM ports) on Windows.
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

// Whether a tty is a port a technician can mean. `sysname` is the kernel's name ("ttyUSB0"); `hasParent`
// says a device stands behind it (virtual consoles and pseudo-terminals have none); `serialType` is the
// serial core's port type where the tty has one ("0": no UART answered at that address). A PC registers
// ttyS0 to ttyS3 whether or not a UART is there, so a ttyS port is offered only with a known type.
bool IsOfferedTty(std::string_view sysname, bool hasParent, const char* serialType);

// Windows: a device is offered when its friendly name contains "(COM" or "Prolific" (case-sensitive, like the
// names themselves), and its port is the text between the first '(' and the first ')' after it, as in
// "Prolific USB-to-Serial Comm Port (COM3)". A matching name without such a pair names no port and is
// skipped.
bool MatchesPortFriendlyName(std::string_view friendlyName);
std::optional<std::string> ExtractPortName(std::string_view friendlyName);
std::vector<PortEntry> PortsFromFriendlyNames(const std::vector<std::string>& friendlyNames);
// The ports of the friendly names; when none of them gives a port, the registered port names instead (those
// under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which hold every port a driver has made even where the device
// list has no friendly names, as under wine), so the list is never empty while a port exists. Sorted.
std::vector<PortEntry> PortsFromFriendlyNamesOrRegistered(const std::vector<std::string>& friendlyNames,
                                                          const std::vector<std::string>& registeredPorts);

// The list's order: case-insensitive, character by character, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
bool PortNameLess(std::string_view a, std::string_view b);
void SortPorts(std::vector<PortEntry>& ports);

// Entries for QK950_EXTRA_PORTS (colon-separated device paths), "Simulated tracker (PATH)". They are added as
// they are and never pass through the matching rule.
std::vector<PortEntry> ExtraPortsFromEnvironment(const char* value);

// The friendly name of a tty from its udev properties: vendor and model from the hardware database, else the
// device's own strings, else a generic name; then " (" devnode ")".
std::string FriendlyNameFromProperties(const std::function<const char*(const char*)>& property,
                                       std::string_view devnode);

// One list entry for a tty: the friendly name for people, and the device node itself as the port. The port
// is never cut out of the name: vendor strings hold parentheses of their own ("FT232 Serial (UART) IC").
PortEntry PortFromDevice(const std::function<const char*(const char*)>& property, std::string_view devnode);

// The ports present now: the ttys that IsOfferedTty accepts, plus the extra ports of the environment, sorted.
// Nothing when the system's device list cannot be read (the caller keeps what it shows).
std::optional<std::vector<PortEntry>> EnumeratePorts();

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
